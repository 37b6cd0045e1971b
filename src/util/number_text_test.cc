/*
 * Exercises the four readers with tables of texts and expected values. Since the readers report no
 * errors, a rejected text can be seen only by its zero or false result, which is why the tables
 * keep values at and just past each limit apart from malformed texts. The floating-point results
 * are compared exactly, without a tolerance.
 */
#include "util/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace util {
namespace {

// The comparison is exact: mixed case such as "tRUE" and surrounding spaces both give false.
TEST(ReadBool, OnlyTheSixTrueSpellingsAreTrue) {
  for (std::string_view text : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_TRUE(ReadBool(text)) << text;
  }
  for (std::string_view text : {"", "0", "false", "tRUE", "yes", "on", " true", "true ", "2"}) {
    EXPECT_FALSE(ReadBool(text)) << text;
  }
}

// 9223372036854775808 exceeds int64 but still fits the unsigned magnitude, while the rows of 23
// nines overflow that as well, so both clamping steps are covered.
TEST(ReadInt, SignDigitsAndClamping) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string_view text;
    std::int64_t want;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"+5", 5},
      {"-5", -5},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"-99999999999999999999999", kMin},
      // Anything but sign and digits gives 0, even when it overflows first.
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"12abc", 0},
      {" 5", 0},
      {"5 ", 0},
      {"+-5", 0},
      {"1_000", 0},
      {"0x10", 0},
      {"1.0", 0},
      {"99999999999999999999x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadInt(c.text), c.want) << '"' << c.text << '"';
}

// The first two large values are the maximum and one more; the third is ten times the maximum and
// overflows at its final digit.
TEST(ReadUint, DigitsOnlyAndClamping) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string_view text;
    std::uint64_t want;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"18446744073709551615", kMax},
      {"18446744073709551616", kMax},
      {"184467440737095516150", kMax},
      {"+5", 0},
      {"-5", 0},
      {"", 0},
      {"5x", 0},
      {" 5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadUint(c.text), c.want) << '"' << c.text << '"';
}

// The hexadecimal rows scale by powers of two: "0x1.8p1" is 1.5 * 2 = 3 and "-0x.8p1" is -0.5 * 2
// = -1.
TEST(ReadFloat, AcceptedForms) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view text;
    double want;
  } cases[] = {
      {"1.5", 1.5},
      {"-2.5e3", -2500},
      {"+1E-2", 0.01},
      {".5", 0.5},
      {"5.", 5},
      {"0.1", 0.1},
      {"0x1.8p1", 3},
      {"0X1P-2", 0.25},
      {"-0x.8p1", -1},
      {"0x1ep0", 30},  // 'e' is a hex digit, not an exponent
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"+INF", kInf},
      {"iNfInItY", kInf},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"0x1p2000", kInf},
      {"1e-400", 0},
      {"0x1p-1100", 0},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},  // smallest subnormal survives
  };
  for (const auto& c : cases) EXPECT_EQ(ReadFloat(c.text), c.want) << c.text;
  // Negative zero compares equal to zero, so only the sign bit can show that the minus survived
  // the underflow.
  EXPECT_TRUE(std::signbit(ReadFloat("-1e-400")));
  for (std::string_view text : {"nan", "NaN", "NAN"})
    EXPECT_TRUE(std::isnan(ReadFloat(text))) << text;
}

// Some rows differ from accepted forms by one detail: "0x1.8" lacks its p exponent, "1p1" lacks
// the 0x prefix and "1e+" has no exponent digits.
TEST(ReadFloat, OtherTextGivesZero) {
  for (std::string_view text : {"",     ".",   "-",     "+nan", "-nan", "infin", "infinityy", "1e",
                                "1e+",  "e5",  "1.5.3", " 1",   "1 ",   "1_000", "0x1.8",     "0x",
                                "0xp1", "1p1", "0x1p",  "1,5",  "--1",  "1f",    "0b101"}) {
    double got = ReadFloat(text);
    // This would also catch a nan slipping through for "+nan" or "-nan", because nan equals
    // nothing.
    EXPECT_EQ(got, 0) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace util
