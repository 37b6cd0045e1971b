#pragma once
// The layout of one log line: level padded to 8, " (component): ", local date
// and time with microseconds, the message, one LF.

#include <string>
#include <string_view>

#include "platform/local_time.h"

namespace logger {

std::string LinePrefix(std::string_view level, std::string_view component);
std::string FormatLine(std::string_view prefix, const platform::LocalTime& time,
                       std::string_view message);

}  // namespace logger
