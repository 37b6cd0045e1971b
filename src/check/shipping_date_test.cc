/*
 * Holds the date rule to lists of accepted and refused spellings, and the refusal to its exact
 * text. Many refused entries differ from an accepted one in a single point, so a failure shows
 * which part of the rule moved.
 */
#include "check/shipping_date.h"

#include <gtest/gtest.h>

namespace check {
namespace {

// The spellings of the ERP write tool's date rule (the end-to-end test of
// check FILE compares a table of them with the real tool's refusals).
TEST(ToolReadsDate, TheToolsSpellingsAndNoOthers) {
  // Covers both date forms, leap days in 2000 and 2024, one-digit hours and white space around the
  // whole, including a no-break space.
  for (const char* read :
       {"05.03.2024", "5.3.2024", "05.03.2024 14:30", "5.3.2024 9:05:07", "2024-03-05",
        "2024-03-05 14:30", "2024-03-05T14:30:00", " 05.03.2024 ", "\t2024-03-05\r", "29.02.2024",
        "29.02.2000", "31.12.9999 23:59:59", "\u00a005.03.2024", "2024-03-05T9:05:00"}) {
    EXPECT_TRUE(ToolReadsDate(read)) << read;
  }
  // 1900 was no leap year. The no-break space that is trimmed at the ends is refused between date
  // and time, where a plain blank is needed, and "T" needs the year-first form with seconds.
  for (const char* refused : {"",
                              " ",
                              "31.02.2024",
                              "29.02.2023",
                              "29.02.1900",
                              "5.3.24",
                              "05.03.02024",
                              "005.03.2024",
                              "2024-3-5",
                              "2024-03-05T14:30",
                              "05.03.2024T14:30:00",
                              "05.03.2024 24:00",
                              "05.03.2024 14:3",
                              "05.03.2024 14:30:60",
                              "05.03.2024  14:30",
                              "05/03/2024",
                              "March 5, 2024",
                              "05.03.2024\u00a014:30",
                              "05.03.2024 14:30:5",
                              "00.03.2024",
                              "05.13.2024",
                              "05.03.0000",
                              "05.03.2024 14:30 Uhr"}) {
    EXPECT_FALSE(ToolReadsDate(refused)) << refused;
  }
}

TEST(DateRefusal, IsTheToolsTextWithTheValueQuoted) {
  EXPECT_EQ(DateRefusal("05.03.2024"), std::nullopt);
  // A quote, a tab and a control byte without a short escape take three different branches of the
  // quoting.
  EXPECT_EQ(DateRefusal("a\"b\t\x01"),
            "invalid shipping date \"a\\\"b\\t\\x01\": write it as TT.MM.JJJJ, T.M.JJJJ or "
            "JJJJ-MM-TT, optionally followed by a time H:mm or H:mm:ss");
}

}  // namespace
}  // namespace check
