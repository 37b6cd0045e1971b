// Local time on the real facility of this platform, in whatever zone the
// machine is in: every check holds in any zone.

#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace platform {
namespace {

using namespace std::chrono;

// Noon UTC of days across the year (both sides of daylight saving time) and
// across centuries; noon is never inside a local clock change.
const sys_days kDays[] = {
    sys_days(year(1999) / 12 / 31), sys_days(year(2024) / 2 / 29),  sys_days(year(2024) / 3 / 31),
    sys_days(year(2024) / 7 / 15),  sys_days(year(2024) / 10 / 27), sys_days(year(2024) / 12 / 31),
    sys_days(year(2038) / 1 / 19),
};

TEST(ToLocalTime, FieldsAreTheMomentShiftedByTheOffset) {
  for (sys_days day : kDays) {
    TimePoint t = day + 12h + 34min + 56s + 789123456ns;
    LocalTime local = ToLocalTime(t);
    sys_days local_date = sys_days(year(local.year) / local.month / local.day);
    auto local_seconds =
        local_date + hours(local.hour) + minutes(local.minute) + seconds(local.second);
    EXPECT_EQ(local_seconds - seconds(local.utc_offset_seconds), floor<seconds>(t))
        << static_cast<int>(year_month_day(day).year());
    EXPECT_EQ(local.nanosecond, 789123456);
    EXPECT_EQ(local.weekday, static_cast<int>(weekday(local_date).c_encoding()));
    EXPECT_FALSE(local.zone.empty());
  }
}

TEST(FromLocalTime, IsTheInverseOfToLocalTime) {
  for (sys_days day : kDays) {
    TimePoint t = day + 12h + 1s;
    LocalTime local = ToLocalTime(t);
    EXPECT_EQ(
        FromLocalTime(local.year, local.month, local.day, local.hour, local.minute, local.second),
        t);
  }
}

TEST(FromLocalTime, FieldsOutsideTheirRangeCarryOver) {
  EXPECT_EQ(FromLocalTime(2024, 13, 32, 25, 61, 61), FromLocalTime(2025, 2, 2, 2, 2, 1));
  EXPECT_EQ(FromLocalTime(2024, 3, 0, 12, 0, 0), FromLocalTime(2024, 2, 29, 12, 0, 0));
  EXPECT_EQ(FromLocalTime(2024, 0, 15, 12, 0, 0), FromLocalTime(2023, 12, 15, 12, 0, 0));
  EXPECT_EQ(FromLocalTime(2024, 5, 1, 12, 0, -1), FromLocalTime(2024, 5, 1, 11, 59, 59));
}

}  // namespace
}  // namespace platform
