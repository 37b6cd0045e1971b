/*
 * Replaces placeholders such as {{date:0,1,0}} or {{time:-1,0,0}} in a text with the current local
 * date or time moved by three signed offsets. parseDateTimeString scans from left to right,
 * MatchAt recognises a placeholder, and FormatDate or FormatTime renders it. Dates are moved by
 * calendar arithmetic on day numbers, times by adding seconds to the instant. A placeholder that
 * cannot be rendered stays in the text as written.
 */
#include "config/date_template.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "platform/local_time.h"
#include "util/number_text.h"

namespace config {
namespace {

struct Placeholder {
  std::size_t length = 0;  // of the whole "{{...}}"
  // Points into the scanned text, so it is valid only as long as that text is.
  std::string_view name;
  std::int64_t numbers[3] = {0, 0, 0};
};

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The placeholder starting at `text[0]`, if one does.
std::optional<Placeholder> MatchAt(std::string_view text) {
  if (text.substr(0, 2) != "{{") return std::nullopt;
  std::size_t i = 2;
  std::size_t name_start = i;
  while (i < text.size() && IsWordChar(text[i])) ++i;
  // The name needs at least one character and a colon right after it; spaces are not accepted.
  if (i == name_start || i >= text.size() || text[i] != ':') return std::nullopt;
  Placeholder match;
  match.name = text.substr(name_start, i - name_start);
  ++i;
  // Exactly three numbers are required, though each may be empty: {{date:,,}} means no offset.
  for (int n = 0; n < 3; ++n) {
    if (n > 0) {
      if (i >= text.size() || text[i] != ',') return std::nullopt;
      ++i;
    }
    std::size_t start = i;
    if (i < text.size() && text[i] == '-') ++i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    match.numbers[n] = util::ReadInt(text.substr(start, i - start));  // "" and "-" give 0
  }
  if (text.substr(i, 2) != "}}") return std::nullopt;
  match.length = i + 2;
  return match;
}

// Rounds towards minus infinity, where plain division rounds towards zero: -1 / 12 is 0, but
// FloorDiv(-1, 12) is -1. Dates before year 0 and negative months depend on this.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before. 1970-01-01 becomes year 1969, so era 4, year 369 of the era and day 306 of the
  // year, giving 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  std::int64_t era = FloorDiv(y, 400);
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct CivilDate {
  std::int64_t year, month, day;
};

// The inverse of DaysFromCivil, with the same years starting in March.
CivilDate CivilFromDays(std::int64_t z) {
  z += 719468;
  std::int64_t era = FloorDiv(z, 146097);
  std::int64_t doe = z - era * 146097;
  // The corrections take out the leap days before dividing. On the last day of an era, 146096,
  // this is (146096 - 100 + 4 - 1) / 365 = 399; without the final term it would be 400, a year too
  // far.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (m <= 2), m, d};
}

// Offsets this large (about a trillion years, months or days) are far beyond
// any calendar use; refusing them keeps the arithmetic below from overflowing.
constexpr std::int64_t kMaxCalendarOffset = std::int64_t{1} << 40;

std::optional<std::string> FormatDate(const platform::LocalTime& today,
                                      const std::int64_t (&add)[3]) {
  for (std::int64_t n : add) {
    if (n > kMaxCalendarOffset || n < -kMaxCalendarOffset) return std::nullopt;
  }
  // The month carries into the year first, then the day runs on from the
  // first of that month, so 31 January + 1 month is "31 February" = 2/3 March.
  std::int64_t month0 = today.month - 1 + add[1];
  std::int64_t year = today.year + add[0] + FloorDiv(month0, 12);
  std::int64_t month = month0 - FloorDiv(month0, 12) * 12 + 1;
  std::int64_t days = DaysFromCivil(year, month, 1) + (today.day - 1) + add[2];
  CivilDate date = CivilFromDays(days);
  // The sign is added separately because a width of four would count it: year -5 shows as "-0005",
  // not "-005".
  std::string year_text = fmt::format("{:04}", date.year < 0 ? -date.year : date.year);
  return fmt::format("{}{}-{:02}-{:02}", date.year < 0 ? "-" : "", year_text, date.month, date.day);
}

std::optional<std::string> FormatTime(util::TimePoint now, const std::int64_t (&add)[3]) {
  // Hours, minutes and seconds together as seconds, then as clock ticks; an
  // offset that does not fit beside `now` cannot be shown.
  std::int64_t seconds = 0;
  std::int64_t parts[3];
  // These builtins return true on overflow, and the placeholder then stays unchanged.
  if (__builtin_mul_overflow(add[0], std::int64_t{3600}, &parts[0]) ||
      __builtin_mul_overflow(add[1], std::int64_t{60}, &parts[1])) {
    return std::nullopt;
  }
  parts[2] = add[2];
  for (std::int64_t part : parts) {
    if (__builtin_add_overflow(seconds, part, &seconds)) return std::nullopt;
  }
  using Ticks = util::TimePoint::duration;
  constexpr auto kTicksPerSecond = Ticks::period::den / Ticks::period::num;
  Ticks::rep offset = 0;
  Ticks::rep moved = 0;
  if (__builtin_mul_overflow(seconds, kTicksPerSecond, &offset) ||
      __builtin_add_overflow(now.time_since_epoch().count(), offset, &moved)) {
    return std::nullopt;
  }
  // The offset is added before the conversion to local time, so it is elapsed time even across a
  // clock change. Passing midnight just wraps the hour: 23:30 plus one hour normally shows 00:30.
  platform::LocalTime local = platform::ToLocalTime(util::TimePoint(Ticks(moved)));
  return fmt::format("{:02}:{:02}:{:02}", local.hour, local.minute, local.second);
}

}  // namespace

std::string parseDateTimeString(std::string_view text, const util::Clock& clock) {
  std::string out;
  out.reserve(text.size());
  // Read at most once, on the first date or time placeholder, so that they all show the same
  // instant.
  std::optional<util::TimePoint> now;
  std::size_t i = 0;
  while (i < text.size()) {
    auto match = MatchAt(text.substr(i));
    if (!match) {
      // Moves on by one character only, so in "{{{date:0,0,0}}" the first brace is copied and the
      // placeholder behind it is still found.
      out += text[i++];
      continue;
    }
    std::optional<std::string> value;
    if (match->name == "date" || match->name == "time") {
      if (!now) now = clock();
      value = match->name == "date" ? FormatDate(platform::ToLocalTime(*now), match->numbers)
                                    : FormatTime(*now, match->numbers);
    }
    // An unknown name or an offset out of range copies the placeholder itself. Inserted text is
    // not scanned again.
    out += value ? *value : std::string(text.substr(i, match->length));
    i += match->length;
  }
  return out;
}

}  // namespace config
