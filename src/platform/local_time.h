#pragma once
// Local calendar time: the only place that asks the OS for the time zone.

#include <chrono>
#include <string>

namespace platform {

using TimePoint = std::chrono::system_clock::time_point;

struct LocalTime {
  int year = 0;
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int weekday = 0;            // 0 = Sunday
  int utc_offset_seconds = 0;  // east of UTC is positive
  std::string zone;           // abbreviation such as "CET"
};

LocalTime ToLocalTime(TimePoint t);

// The moment of a local calendar time; fields outside their range carry over
// (month 13 is January of the next year, day 32 the first of the next month).
TimePoint FromLocalTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace platform
