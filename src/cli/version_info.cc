#include "cli/version_info.h"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/local_time.h"

namespace cli {

std::string StartTimeText(util::TimePoint start) {
  auto t = platform::ToLocalTime(start);
  std::string fraction;
  // Padded to nine digits first, then stripped: 250000000 ns gives ".250000000", then ".25". The
  // check for zero matters, as stripping nine zeros would leave a bare ".".
  if (t.nanosecond != 0) {
    fraction = fmt::format(".{:09}", t.nanosecond);
    while (fraction.back() == '0') fraction.pop_back();
  }
  int offset = t.utc_offset_seconds / 60;
  // The sign is taken before abs() and printed apart from the hours: -1800 s is -30 minutes, shown
  // as "-0030", where the hours alone would be 0 and lose it.
  char sign = offset < 0 ? '-' : '+';
  offset = std::abs(offset);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{} {}{:02}{:02} {}", t.year, t.month,
                     t.day, t.hour, t.minute, t.second, fraction, sign, offset / 60, offset % 60,
                     t.zone);
}

VersionInfo ResolveVersion(const std::string& build_version, const std::string& build_date,
                           util::TimePoint start) {
  if (!build_version.empty()) return {build_version, build_date};
  return {"development - current", StartTimeText(start)};
}

}  // namespace cli
