/*
 * Pins down which texts ParseDuration accepts, the exact nanoseconds they give, which it rejects
 * and how its errors read. The accepted and rejected texts meet at the limits of the 64-bit range:
 * the largest positive span is accepted and one nanosecond more is not, while the negative side
 * reaches one nanosecond further.
 */
#include "util/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>

namespace util {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Besides plain forms, the table covers a missing whole part (".5s"), a missing fraction ("5.s")
// and fractions too small to count: "1.000000000000000000001s" adds less than a nanosecond and
// stays one second.
TEST(ParseDuration, Accepted) {
  struct Case {
    std::string_view text;
    Duration want;
  } cases[] = {
      {"0", Duration::zero()},
      {"-0", Duration::zero()},
      {"+0", Duration::zero()},
      {"0s", Duration::zero()},
      {"1h30m", minutes(90)},
      {"-1.5h", -minutes(90)},
      {"+5s", seconds(5)},
      {"300ms", milliseconds(300)},
      {"2us", microseconds(2)},
      {"1.5\u00b5s", nanoseconds(1500)},  // micro sign
      {"1\u03bcs", microseconds(1)},      // Greek mu
      {"1h1m1s1ms1us1ns",
       hours(1) + minutes(1) + seconds(1) + milliseconds(1) + microseconds(1) + nanoseconds(1)},
      {"30m1h", minutes(90)},  // any order, units may repeat
      {".5s", milliseconds(500)},
      {"5.s", seconds(5)},
      {"0.1ns", Duration::zero()},  // fractions of a nanosecond are dropped
      {"1.000000000000000000001s", seconds(1)},
      {"2562047h47m16.854775807s", Duration(std::numeric_limits<std::int64_t>::max())},
      {"-2562047h47m16.854775808s", Duration(std::numeric_limits<std::int64_t>::min())},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    // Stops the test at a failed parse, since the next line reads the value, which exists only on
    // success.
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
    EXPECT_EQ(got->count(), c.want.count()) << c.text;
  }
}

// In "1hh" and "1h 30m" the unit runs up to the next digit or the end, giving the unknown units
// "hh" and "h ". "99999999999999999999s" already fails while its digits are gathered, before the
// unit is looked at.
TEST(ParseDuration, Rejected) {
  for (std::string_view text : {"",
                                "-",
                                "+",
                                "1",
                                "00",
                                "h",
                                "1x",
                                "1H",
                                "1hh",
                                "1h 30m",
                                " 1h",
                                "1h ",
                                ".",
                                ".s",
                                "-.s",
                                "+-1s",
                                "1..5s",
                                "1.5.5s",
                                "2562047h47m16.854775808s",
                                "9223372036854775808ns",
                                "99999999999999999999s",
                                "\u00b5s"}) {
    EXPECT_FALSE(ParseDuration(text).ok()) << '"' << text << '"';
  }
}

TEST(ParseDuration, ErrorNamesTheText) {
  // An unknown unit is named along with the full text. "abc" never gets that far, because it does
  // not start with a digit or a point.
  EXPECT_EQ(ParseDuration("1x").error(), "unknown unit \"x\" in duration \"1x\"");
  EXPECT_EQ(ParseDuration("5").error(), "missing unit in duration \"5\"");
  EXPECT_EQ(ParseDuration("abc").error(), "invalid duration \"abc\"");
}

}  // namespace
}  // namespace util
