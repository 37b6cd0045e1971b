#pragma once
// Mail addresses as the settings give them. The sender ("smtpfrom") may carry
// a display name: "ops@example.com", "<ops@example.com>" or
// "Lumeport <lumeport@example.com>". The recipients reach this reader already
// split at blanks (settings.h), so each is a bare address or one in angle
// brackets; a recipient written with a display name arrives in pieces and
// fails as an "invalid recipient".

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace errormail {

struct Mailbox {
  std::string display_name;  // unquoted; empty when there is none
  std::string address;       // the bare address as written, "local@domain"
};

// One mailbox: a bare address, or an optional display name (atoms and quoted
// strings) followed by a bare address in angle brackets, with blanks around the
// parts. Comments, groups and obsolete forms are not accepted. Non-ASCII
// UTF-8 is accepted where letters are (internationalised addresses).
Result<Mailbox> ParseMailbox(std::string_view text);

struct Recipients {
  std::vector<Mailbox> to;            // every recipient, in order
  std::vector<std::string> envelope;  // each address once, first-seen order
};

// Parses every recipient; the first one that is not an address fails all.
// Addresses that differ only in the letter case of the domain are the same.
Result<Recipients> ParseRecipients(const std::vector<std::string>& recipients);

}  // namespace errormail
