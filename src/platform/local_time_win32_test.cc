#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string_view>

#include "platform/local_time.h"

namespace platform {
namespace {

using namespace std::chrono;

// Windows names zones but has no abbreviations; the program gives the
// usual ones for the zones of its users.
TEST(ToLocalTime, CentralEuropeanZoneHasItsAbbreviations) {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  ::GetDynamicTimeZoneInformation(&zone);
  std::wstring_view key = zone.TimeZoneKeyName;
  if (key != L"W. Europe Standard Time" && key != L"Central Europe Standard Time") {
    GTEST_SKIP() << "the machine is not in a Central European zone";
  }
  LocalTime winter = ToLocalTime(sys_days(year(2024) / 1 / 15) + 12h);
  LocalTime summer = ToLocalTime(sys_days(year(2024) / 7 / 15) + 12h);
  EXPECT_EQ(winter.zone, "CET");
  EXPECT_EQ(winter.utc_offset_seconds, 3600);
  EXPECT_EQ(winter.hour, 13);
  EXPECT_EQ(summer.zone, "CEST");
  EXPECT_EQ(summer.utc_offset_seconds, 7200);
  EXPECT_EQ(summer.hour, 14);
  // The last Sunday of March, 2:00 CET: clocks go to 3:00 CEST.
  EXPECT_EQ(FromLocalTime(2024, 3, 31, 3, 30, 0), sys_days(year(2024) / 3 / 31) + 1h + 30min);
}

}  // namespace
}  // namespace platform
