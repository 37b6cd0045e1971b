#pragma once
// The words of an error mail: subject, body and the time shown in the body.

#include <string>
#include <string_view>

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

}  // namespace errormail
