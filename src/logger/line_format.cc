#include "logger/line_format.h"

#include <fmt/format.h>

namespace logger {

std::string LinePrefix(std::string_view level, std::string_view component) {
  return fmt::format("{:<8} ({}): ", level, component);
}

std::string FormatLine(std::string_view prefix, const platform::LocalTime& t,
                       std::string_view message) {
  return fmt::format("{}{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:06} {}\n", prefix, t.year, t.month,
                     t.day, t.hour, t.minute, t.second, t.nanosecond / 1000, message);
}

}  // namespace logger
