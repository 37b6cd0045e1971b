/*
 * Converts between moments and local calendar fields through localtime_r and mktime, which apply
 * the time zone's rules.
 */
#include "platform/local_time.h"

#include <time.h>

namespace platform {

LocalTime ToLocalTime(TimePoint t) {
  auto since_epoch = t.time_since_epoch();
  // Rounds down, not toward zero, so that the nanoseconds are never negative: 0.25 s before 1970
  // gives second -1 and 750000000 ns.
  auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
  time_t raw = static_cast<time_t>(secs.count());
  struct tm tm {};
  localtime_r(&raw, &tm);
  LocalTime local;
  local.year = tm.tm_year + 1900;
  local.month = tm.tm_mon + 1;
  local.day = tm.tm_mday;
  local.hour = tm.tm_hour;
  local.minute = tm.tm_min;
  local.second = tm.tm_sec;
  local.nanosecond = static_cast<int>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs).count());
  local.weekday = tm.tm_wday;
  local.utc_offset_seconds = static_cast<int>(tm.tm_gmtoff);
  local.zone = tm.tm_zone ? tm.tm_zone : "";
  return local;
}

TimePoint FromLocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime find out whether daylight saving time applies; 0 would read a
  // summer time as standard time.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(mktime(&tm));
}

}  // namespace platform
