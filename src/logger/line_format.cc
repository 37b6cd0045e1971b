#include "logger/line_format.h"

#include <fmt/format.h>

#include "util/quote.h"

namespace logger {
namespace {

// Writes `value` as exactly `width` decimal digits ending just before `end`.
void PutDigits(char* end, int value, int width) {
  for (int i = 0; i < width; ++i) {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

std::string LinePrefix(std::string_view level, std::string_view component) {
  return fmt::format("{:<8} ({}): ", level, component);
}

std::string FormatLine(std::string_view prefix, const platform::LocalTime& t,
                       std::string_view raw_message) {
  // A line that holds a carriage return or a NUL could pass for two, or hide
  // what follows it in a viewer.
  const std::string escaped = util::EscapeControls(raw_message);
  const std::string_view message = escaped;
  const int microsecond = t.nanosecond / 1000;
  const bool usual = t.year >= 0 && t.year <= 9999 && t.month >= 0 && t.month <= 99 && t.day >= 0 &&
                     t.day <= 99 && t.hour >= 0 && t.hour <= 99 && t.minute >= 0 &&
                     t.minute <= 99 && t.second >= 0 && t.second <= 99 && microsecond >= 0 &&
                     microsecond <= 999999;
  if (!usual) {
    return fmt::format("{}{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:06} {}\n", prefix, t.year, t.month,
                       t.day, t.hour, t.minute, t.second, microsecond, message);
  }
  // Written by hand: this runs for every log line, and parsing a format
  // string each time cost more than the rest of the line together.
  char stamp[] = "YYYY/MM/DD hh:mm:ss.uuuuuu ";
  PutDigits(stamp + 4, t.year, 4);
  PutDigits(stamp + 7, t.month, 2);
  PutDigits(stamp + 10, t.day, 2);
  PutDigits(stamp + 13, t.hour, 2);
  PutDigits(stamp + 16, t.minute, 2);
  PutDigits(stamp + 19, t.second, 2);
  PutDigits(stamp + 26, microsecond, 6);
  std::string line;
  line.reserve(prefix.size() + sizeof stamp - 1 + message.size() + 1);
  line.append(prefix).append(stamp, sizeof stamp - 1).append(message).push_back('\n');
  return line;
}

}  // namespace logger
