#pragma once
// The words of an error mail: subject, body and the time shown in the body.
// A mail with one error reads as it always has; a mail that gathers a burst
// says how many errors it holds and lists them in order.

#include <cstddef>
#include <string>
#include <string_view>

#include "errormail/gathered_errors.h"
#include "platform/local_time.h"

namespace errormail {

inline constexpr std::string_view kApplicationName = "Lumeport";

// "2023-07-11 14:03:05.12": the fraction of the second cut to two digits,
// trailing zeros dropped, and no dot at all when both digits are zero.
std::string MailTime(const platform::LocalTime& time);

// "Error in Lumeport on SRV01".
std::string Subject(std::string_view host_name);

// The first line names the application, the host with the outbound address in
// parentheses right behind it, and the time; two empty lines; then `text`.
std::string Body(std::string_view host_name, std::string_view outbound_address,
                 std::string_view time, std::string_view text);

// One error: the subject above. More: "412 errors in Lumeport on SRV01",
// counting the unlisted ones too.
std::string Subject(std::string_view host_name, std::size_t errors);

// The subject above, and what happened after it: "Error in Lumeport on
// SRV01: file set aside", "3 errors in Lumeport on SRV01: file set aside,
// Lumeport ended". Mail filters may rely on the beginning, which stays.
std::string Subject(std::string_view host_name, const GatheredErrors& errors);

// One error: the body above. More: the body above for the first error, then
// for each further listed one two empty lines, "Then at <time>:", an empty
// line and its text; the unlisted ones as "… and 412 more errors, see the
// log" where they were left out.
std::string Body(std::string_view host_name, std::string_view outbound_address,
                 const GatheredErrors& errors);

}  // namespace errormail
