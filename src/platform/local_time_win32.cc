/*
 * Converts between moments and local calendar fields with the Win32 time zone functions. Both
 * directions ask for the machine's zone on each call, fetch its rules for the year in question and
 * let Windows apply them to a SYSTEMTIME. Results come back to seconds since 1970 by way of
 * FILETIME ticks. The offset from UTC is measured from the converted fields, and the zone's
 * abbreviation is then chosen by that offset.
 */
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/local_time.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

using namespace std::chrono;

// 100-nanosecond ticks between 1601-01-01 (FILETIME) and 1970-01-01.
constexpr long long kEpochTicks = 116444736000000000LL;

// A second is 10,000,000 ticks, so Unix second 1 becomes 116444736010000000.
FILETIME ToFileTime(long long unix_seconds) {
  ULARGE_INTEGER ticks;
  ticks.QuadPart = static_cast<ULONGLONG>(unix_seconds * 10000000LL + kEpochTicks);
  return FILETIME{ticks.LowPart, ticks.HighPart};
}

long long ToUnixSeconds(const FILETIME& time) {
  ULARGE_INTEGER ticks;
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  return (static_cast<long long>(ticks.QuadPart) - kEpochTicks) / 10000000LL;
}

// Reads the fields as UTC, whatever zone they are in; ToLocalTime relies on this to measure the
// offset.
long long SystemTimeSeconds(const SYSTEMTIME& st) {
  FILETIME ft{};
  ::SystemTimeToFileTime(&st, &ft);
  return ToUnixSeconds(ft);
}

// Windows names its zones ("W. Europe Standard Time") but has no
// abbreviations; these are the usual ones of the zones our users are in.
struct ZoneAbbreviation {
  const wchar_t* key;
  const char* standard;
  const char* daylight;
};
constexpr ZoneAbbreviation kAbbreviations[] = {
    {L"W. Europe Standard Time", "CET", "CEST"},
    {L"Central Europe Standard Time", "CET", "CEST"},
    {L"Central European Standard Time", "CET", "CEST"},
    {L"Romance Standard Time", "CET", "CEST"},
    {L"GMT Standard Time", "GMT", "BST"},
    {L"Greenwich Standard Time", "GMT", "GMT"},
    {L"UTC", "UTC", "UTC"},
    {L"Coordinated Universal Time", "UTC", "UTC"},
    {L"E. Europe Standard Time", "EET", "EEST"},
    {L"FLE Standard Time", "EET", "EEST"},
    {L"GTB Standard Time", "EET", "EEST"},
    {L"Eastern Standard Time", "EST", "EDT"},
    {L"Central Standard Time", "CST", "CDT"},
    {L"Mountain Standard Time", "MST", "MDT"},
    {L"Pacific Standard Time", "PST", "PDT"},
};

// A zone without a known abbreviation is shown by its offset ("+0530").
std::string NumericZone(int offset_seconds) {
  // The sign is dropped before dividing, so that no digit pair comes out negative: -12600 gives
  // 210 minutes and the text "-0330".
  int minutes = std::abs(offset_seconds) / 60;
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d%02d", offset_seconds < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text;
}

// The zone's rules as they were in `year` (the *Ex conversions that take
// the dynamic rules directly are missing on older systems).
TIME_ZONE_INFORMATION RulesForYear(const DYNAMIC_TIME_ZONE_INFORMATION& zone, int year) {
  TIME_ZONE_INFORMATION rules{};
  if (!::GetTimeZoneInformationForYear(static_cast<USHORT>(year),
                                       const_cast<DYNAMIC_TIME_ZONE_INFORMATION*>(&zone), &rules)) {
    ::GetTimeZoneInformation(&rules);
  }
  return rules;
}

std::string ZoneName(const DYNAMIC_TIME_ZONE_INFORMATION& zone, int year, int offset_seconds) {
  TIME_ZONE_INFORMATION rules = RulesForYear(zone, year);
  // Bias is what must be added to local time to get UTC, in minutes, so its sign is opposite to
  // the offset's: Bias -60 with DaylightBias -60 gives 7200 seconds. Without the test for zero, a
  // zone whose daylight offset equals its base offset would count as being in daylight time all
  // year.
  bool daylight =
      rules.DaylightBias != 0 && offset_seconds == -(rules.Bias + rules.DaylightBias) * 60;
  std::wstring_view key = zone.TimeZoneKeyName;
  for (const auto& entry : kAbbreviations) {
    if (key == entry.key) return daylight ? entry.daylight : entry.standard;
  }
  return NumericZone(offset_seconds);
}

SYSTEMTIME ToSystemTime(sys_seconds t) {
  // Rounds down so that the time of day is not negative before 1970: second -1 is 23:59:59 on 31
  // December 1969.
  auto days = floor<std::chrono::days>(t);
  year_month_day date(days);
  hh_mm_ss<seconds> time(t - days);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(static_cast<int>(date.year()));
  st.wMonth = static_cast<WORD>(static_cast<unsigned>(date.month()));
  st.wDay = static_cast<WORD>(static_cast<unsigned>(date.day()));
  st.wDayOfWeek = static_cast<WORD>(weekday(days).c_encoding());
  st.wHour = static_cast<WORD>(time.hours().count());
  st.wMinute = static_cast<WORD>(time.minutes().count());
  st.wSecond = static_cast<WORD>(time.seconds().count());
  return st;
}

}  // namespace

LocalTime ToLocalTime(TimePoint t) {
  auto secs = floor<seconds>(t);
  long long unix_seconds = secs.time_since_epoch().count();

  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  ::GetDynamicTimeZoneInformation(&zone);
  FILETIME utc_file = ToFileTime(unix_seconds);
  SYSTEMTIME utc{}, local{};
  ::FileTimeToSystemTime(&utc_file, &utc);
  TIME_ZONE_INFORMATION rules = RulesForYear(zone, utc.wYear);
  // When Windows cannot convert, the fields are left in UTC.
  if (!::SystemTimeToTzSpecificLocalTime(&rules, &utc, &local)) local = utc;

  LocalTime result;
  result.year = local.wYear;
  result.month = local.wMonth;
  result.day = local.wDay;
  result.hour = local.wHour;
  result.minute = local.wMinute;
  result.second = local.wSecond;
  result.nanosecond = static_cast<int>(duration_cast<nanoseconds>(t - secs).count());
  result.weekday = local.wDayOfWeek;
  // Local fields read as UTC, less the true seconds: 12:00 UTC is 13:00 in CET, so the difference
  // is 3600.
  result.utc_offset_seconds = static_cast<int>(SystemTimeSeconds(local) - unix_seconds);
  result.zone = ZoneName(zone, result.year, result.utc_offset_seconds);
  return result;
}

TimePoint FromLocalTime(int year, int month, int day, int hour, int minute, int second) {
  // Carry fields outside their range over, as mktime does: first the month
  // into the year, then days, hours, minutes and seconds as plain durations.
  int months = year * 12 + (month - 1);
  // Rounds down for negative totals too, which keeps m in 1..12. Month 0 of 2024 gives months =
  // 24287, hence y = 2023 and m = 12.
  int y = months >= 0 ? months / 12 : (months - 11) / 12;
  int m = months - y * 12 + 1;
  // Still wall-clock time, merely held in a UTC type. Counting from the first of the month lets
  // day 0 of March 2024 become 29 February.
  sys_seconds local_as_utc = sys_days(std::chrono::year(y) / m / 1) + days(day - 1) + hours(hour) +
                             minutes(minute) + seconds(second);

  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  ::GetDynamicTimeZoneInformation(&zone);
  // Needs the carried-over value: SYSTEMTIME takes only fields within their range, and its year
  // picks the rules, so month 13 of 2024 uses those of 2025.
  SYSTEMTIME local = ToSystemTime(local_as_utc);
  TIME_ZONE_INFORMATION rules = RulesForYear(zone, local.wYear);
  SYSTEMTIME utc{};
  if (!::TzSpecificLocalTimeToSystemTime(&rules, &local, &utc)) return local_as_utc;
  return system_clock::time_point(seconds(SystemTimeSeconds(utc)));
}

}  // namespace platform
