/*
 * Puts valid and broken texts through IsValidUtf8, one named test per text. The texts aim at the
 * places where its eight-byte steps, its two-byte shortcut and the full decoder hand over to each
 * other.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/utf8.h"

namespace util {
namespace {

struct Utf8Case {
  // Becomes the last part of the test's name, so it must be unique and hold only characters
  // GoogleTest accepts there.
  const char* name;
  // A std::string so that it can carry a zero byte; the ZeroByte case passes the length 3 for that
  // reason.
  std::string text;
  bool valid;
};

class IsValidUtf8Test : public testing::TestWithParam<Utf8Case> {};

// In Windows1252AfterAscii twelve words cover 96 letters, the next word holds the FC and stops the
// fast loop, and the single steps reach the FC, which no sequence can start with.
TEST_P(IsValidUtf8Test, JudgesTheWholeText) {
  EXPECT_EQ(IsValidUtf8(GetParam().text), GetParam().valid);
}

// Faults after a long ASCII run, and ASCII right after a multi-byte sequence,
// must not be stepped over.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsValidUtf8Test,
    testing::Values(Utf8Case{"Empty", "", true},
                    Utf8Case{"Ascii", "Order;Tracking\r\n1;T\r\n", true},
                    Utf8Case{"TwoThreeFourBytes", "M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x93\xA6", true},
                    Utf8Case{"Windows1252AfterAscii", std::string(100, 'a') + "M\xFCller", false},
                    Utf8Case{"TruncatedAtTheEnd", std::string(100, 'a') + "\xC3", false},
                    Utf8Case{"ContinuationWithoutLead", "ab\x80" "cd", false},
                    Utf8Case{"LeadFollowedByAscii", "\xC3" "a", false},
                    Utf8Case{"Overlong", "a\xC0\x80", false},
                    Utf8Case{"Surrogate", "a\xED\xA0\x80", false},
                    Utf8Case{"AsciiAfterMultiByte", "\xC3\xA9x\xC3\xA9y", true},
                    Utf8Case{"ZeroByte", std::string("a\0b", 3), true},
                    Utf8Case{"FaultBeforeALongAsciiRun",
                             "aaaaa\xFC" + std::string(40, 'a'), false},
                    Utf8Case{"TwoByteLimits", "\xC2\x80\xDF\xBF", true},
                    Utf8Case{"TwoByteOverlong", "\xC1\xBF", false},
                    Utf8Case{"TwoByteLeadThenLead", "\xDF\xC3\xA9", false}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

}  // namespace
}  // namespace util
