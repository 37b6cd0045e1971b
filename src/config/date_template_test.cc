/*
 * Runs parseDateTimeString over tables of texts and compares each result with the expected text.
 * At supplies a clock that stands still at a chosen local time, and Check passes every Case of a
 * table through the parser with that clock. The last test swaps in a clock that moves on each
 * reading, to show that one text sees one instant.
 */
#include "config/date_template.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/local_time.h"

namespace config {
namespace {

// A clock standing still at a local time, so results do not depend on the
// machine's time zone.
util::Clock At(int year, int month, int day, int hour, int minute, int second) {
  // The lambda holds its own copy of t, so the clock goes on working after At has returned.
  util::TimePoint t = platform::FromLocalTime(year, month, day, hour, minute, second);
  return [t] { return t; };
}

struct Case {
  std::string_view text;
  std::string_view want;
};

void Check(const util::Clock& clock, std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(parseDateTimeString(c.text, clock), c.want) << c.text;
}

// A day past the month's end carries over: 31 January plus one month is 31 February, two days past
// the 29 of 2024, hence 2 March. Months move before days: 11 months and 1 day go by way of 31
// December to 1 January.
TEST(DateTemplate, DateMovesAndCarriesOver) {
  Check(At(2024, 1, 31, 12, 0, 0),
        {
            {"{{date:0,0,0}}", "2024-01-31"},
            {"{{date:,,}}", "2024-01-31"},
            {"{{date:-,-,-}}", "2024-01-31"},
            {"{{date:0,0,1}}", "2024-02-01"},
            {"{{date:0,1,0}}", "2024-03-02"},   // 31 February of a leap year
            {"{{date:-1,1,0}}", "2023-03-03"},  // and of a common year
            {"{{date:0,0,-31}}", "2023-12-31"},
            {"{{date:0,-13,0}}", "2022-12-31"},
            {"{{date:0,11,1}}", "2025-01-01"},
            {"{{date:0,0,366}}", "2025-01-31"},
            {"{{date:1,0,0}}", "2025-01-31"},
            {"{{date:0,0,007}}", "2024-02-07"},
        });
  Check(At(2024, 2, 29, 8, 0, 0), {{"{{date:1,0,0}}", "2025-03-01"}});
}

// Only the time of day is shown, so crossing midnight leaves no trace of the date. Numbers may
// exceed a clock's own range: 90 minutes make an hour and a half, and 86400 seconds come back to
// 12:00:00.
TEST(DateTemplate, TimeMovesFromNowAcrossMidnight) {
  Check(At(2024, 1, 31, 12, 0, 0), {
                                       {"{{time:0,0,0}}", "12:00:00"},
                                       {"{{time:1,,}}", "13:00:00"},
                                       {"{{time:0,-1,-1}}", "11:58:59"},
                                       {"{{time:12,0,0}}", "00:00:00"},
                                       {"{{time:-12,0,-1}}", "23:59:59"},
                                       {"{{time:0,0,86400}}", "12:00:00"},
                                       {"{{time:0,90,0}}", "13:30:00"},
                                   });
  Check(At(2024, 1, 31, 23, 59, 59), {{"{{time:,,1}}", "00:00:00"}});
}

TEST(DateTemplate, SurroundingTextAndRepeats) {
  Check(At(2024, 1, 31, 12, 0, 0),
        {
            {"", ""},
            {"no placeholder", "no placeholder"},
            {"due {{date:0,0,1}} at {{time:1,0,0}}!", "due 2024-02-01 at 13:00:00!"},
            {"{{date:0,0,1}}/{{date:0,0,1}}", "2024-02-01/2024-02-01"},
            {"{{date:0,0,1}}{{time:0,0,5}}", "2024-02-0112:00:05"},
            {"{{{date:0,0,1}}}", "{2024-02-01}"},
            {"{{date:0,0,1}} {{Date:0,0,1}}", "2024-02-01 {{Date:0,0,1}}"},
        });
}

// Names match by exact case, and a placeholder needs exactly three numbers, with no plus sign or
// space.
TEST(DateTemplate, OtherNamesAndMalformedPlaceholdersStay) {
  Check(At(2024, 1, 31, 12, 0, 0), {
                                       {"{{Date:0,0,1}}", "{{Date:0,0,1}}"},
                                       {"{{TIME:1,,}}", "{{TIME:1,,}}"},
                                       {"{{today:0,0,1}}", "{{today:0,0,1}}"},
                                       {"{{date:1,2}}", "{{date:1,2}}"},
                                       {"{{date:1,0,0,0}}", "{{date:1,0,0,0}}"},
                                       {"{{date:+1,0,0}}", "{{date:+1,0,0}}"},
                                       {"{{date:--1,0,0}}", "{{date:--1,0,0}}"},
                                       {"{{date: 1,0,0}}", "{{date: 1,0,0}}"},
                                       {"{{date:1,0,0}", "{{date:1,0,0}"},
                                       {"{date:1,0,0}}", "{date:1,0,0}}"},
                                       {"{{:1,2,3}}", "{{:1,2,3}}"},
                                       {"{{da-te:1,2,3}}", "{{da-te:1,2,3}}"},
                                   });
}

// Twenty nines do not fit 64 bits; -9223372036854775808 just fits, but is still far too many
// months. The second placeholder of the first text shows that a refused one does not stop the
// rest.
TEST(DateTemplate, OffsetsBeyondTheClockLeaveThePlaceholder) {
  Check(At(2024, 1, 31, 12, 0, 0),
        {
            {"{{date:99999999999999999999,0,0}} {{date:0,0,1}}",
             "{{date:99999999999999999999,0,0}} 2024-02-01"},
            {"{{date:0,-9223372036854775808,0}}", "{{date:0,-9223372036854775808,0}}"},
            {"{{time:9999999999,0,0}}", "{{time:9999999999,0,0}}"},
            {"{{time:0,0,-99999999999999999999}}", "{{time:0,0,-99999999999999999999}}"},
        });
}

TEST(DateTemplate, OneInstantPerText) {
  // A clock that moves a day on every reading: all placeholders of one text
  // must still show the same moment.
  int day = 30;
  // The first reading yields 31 January because ++day runs before use; a second would ask for day
  // 32 and show another date. Capturing day by reference lets copies of the clock share one
  // counter.
  util::Clock racing = [&day] { return platform::FromLocalTime(2024, 1, ++day, 23, 59, 59); };
  EXPECT_EQ(parseDateTimeString("{{date:0,0,0}} {{time:0,0,1}} {{date:0,0,0}}", racing),
            "2024-01-31 00:00:00 2024-01-31");
}

}  // namespace
}  // namespace config
