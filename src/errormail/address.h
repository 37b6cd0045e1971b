#pragma once
// Mail addresses as the settings give them: "ops@example.com",
// "<ops@example.com>" or "Ops Desk <ops@example.com>".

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
