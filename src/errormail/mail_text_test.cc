#include "errormail/mail_text.h"

#include <gtest/gtest.h>

namespace errormail {
namespace {

platform::LocalTime At(int nanosecond) {
  platform::LocalTime t;
  t.year = 2023, t.month = 7, t.day = 1, t.hour = 4, t.minute = 3, t.second = 5;
  t.nanosecond = nanosecond;
  return t;
}

TEST(MailTime, FractionCutToTwoDigitsWithoutTrailingZeros) {
  struct Case {
    int nanosecond;
    const char* text;
  };
  for (const Case& c :
       {Case{0, "2023-07-01 04:03:05"}, Case{9'999'999, "2023-07-01 04:03:05"},
        Case{10'000'000, "2023-07-01 04:03:05.01"}, Case{120'000'000, "2023-07-01 04:03:05.12"},
        Case{129'999'999, "2023-07-01 04:03:05.12"}, Case{500'000'000, "2023-07-01 04:03:05.5"},
        Case{509'000'000, "2023-07-01 04:03:05.5"}, Case{999'999'999, "2023-07-01 04:03:05.99"}}) {
    SCOPED_TRACE(c.nanosecond);
    EXPECT_EQ(MailTime(At(c.nanosecond)), c.text);
  }
}

TEST(MailText, SubjectAndBody) {
  EXPECT_EQ(Subject("SRV01"), "Error in Lumeport on SRV01");
  EXPECT_EQ(Body("SRV01", "10.0.0.7", "2023-07-01 04:03:05.5", "import failed\nrow 3"),
            "The following error occurred in Lumeport on SRV01(10.0.0.7) at "
            "2023-07-01 04:03:05.5\n\n\nimport failed\nrow 3");
  // Without an outbound address the parentheses stay, empty.
  EXPECT_EQ(Body("SRV01", "", "t", "x"),
            "The following error occurred in Lumeport on SRV01() at t\n\n\nx");
}

}  // namespace
}  // namespace errormail
