#pragma once
// The mail as it goes over the wire: headers, a plain-text UTF-8 body in
// quoted-printable, CRLF line ends.

#include <string>
#include <string_view>
#include <vector>

#include "errormail/address.h"
#include "platform/local_time.h"

namespace errormail {

// Quoted-printable (RFC 2045) for a text body: LF and CRLF become CRLF line
// breaks, lines longer than 76 characters get soft breaks, '=', control
// characters, bytes outside ASCII and blanks before a line end are encoded.
std::string QuotedPrintable(std::string_view text);

// A header value as it may appear in a header: unchanged when it is printable
// ASCII, otherwise UTF-8 encoded words in Q encoding (RFC 2047), each at most
// 75 characters, split between characters and folded onto continuation lines.
std::string EncodeHeaderValue(std::string_view value);

// "Name <local@domain>" or "local@domain"; the name quoted when it needs it
// and in encoded words when it is not ASCII.
std::string FormatMailbox(const Mailbox& mailbox);

// The Date header's value, "Tue, 11 Jul 2023 14:03:05 +0200".
std::string DateHeaderValue(const platform::LocalTime& time);

struct MailContent {
  Mailbox from;
  std::vector<Mailbox> to;
  std::string subject;
  std::string body;
  platform::LocalTime date;
};

// The whole message: From, To, Subject, MIME-Version, Date and the content
// headers, an empty line, the encoded body; every line ending in CRLF.
std::string ComposeMessage(const MailContent& content);

}  // namespace errormail
