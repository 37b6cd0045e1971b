/*
 * Checks the step from raw file bytes to UTF-8 text, mostly through a table of inputs and exact
 * outputs. A separate test sends all 256 byte values through the Windows-1252 conversion, and the
 * last one passes decoded text on to ReadCsv.
 */
#include "csv/file_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csv/csv_reader.h"
#include "util/utf8.h"

namespace csv {
namespace {

struct DecodeCase {
  std::string name;
  std::string raw;
  std::string text;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeFileTextTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeFileTextTest, GivesUtf8Text) {
  // The view points into the returned temporary buffer, which lives until this comparison is done;
  // stored in a variable, the view would dangle.
  EXPECT_EQ(DecodeFileText(ByteBuffer(GetParam().raw)).view(), GetParam().text);
}

// In the mixed case the bytes C3 BC are valid UTF-8, but the later FC is not, so all are converted
// singly: C3 gives C3 83, BC gives C2 BC and FC gives C3 BC.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeFileTextTest,
    testing::ValuesIn(std::vector<DecodeCase>{
        {"Empty", "", ""},
        {"AsciiUntouched", "Order;Tracking\r\n1;2\r\n", "Order;Tracking\r\n1;2\r\n"},
        {"Utf8Untouched", "M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x93\xA6",
         "M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x93\xA6"},
        {"BomRemoved", "\xEF\xBB\xBFOrder;Tracking\n", "Order;Tracking\n"},
        {"OnlyBom", "\xEF\xBB\xBF", ""},
        {"OnlyFirstBomRemoved", "\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"BomElsewhereKept",
         "a\xEF\xBB\xBF"
         "b",
         "a\xEF\xBB\xBF"
         "b"},
        {"Windows1252Umlauts",
         "Stra\xDF"
         "e \xE4\xF6\xFC\xC4\xD6\xDC",
         "Stra\xC3\x9F"
         "e \xC3\xA4\xC3\xB6\xC3\xBC\xC3\x84\xC3\x96\xC3\x9C"},
        {"Windows1252Euro", "5 \x80", "5 \xE2\x82\xAC"},
        {"Windows1252Punctuation",
         "\x84"
         "Zitat\x93 \x96 \x85",
         "\xE2\x80\x9E"
         "Zitat\xE2\x80\x9C \xE2\x80\x93 \xE2\x80\xA6"},
        {"UndefinedBytesAreC1Controls", "\x81\x8D\x8F\x90\x9D",
         "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        // One invalid byte makes the whole text Windows-1252, so a UTF-8 pair
        // elsewhere in it is read as two Windows-1252 letters.
        {"MixedTextIsWindows1252", "\xC3\xBC \xFC", "\xC3\x83\xC2\xBC \xC3\xBC"},
        {"TruncatedUtf8IsWindows1252", "ab\xC3", "ab\xC3\x83"},
        {"BomThenWindows1252", "\xEF\xBB\xBFOrder;Info\n1;K\xF6ln\n",
         "Order;Info\n1;K\xC3\xB6ln\n"},
    }),
    [](const auto& info) { return info.param.name; });

TEST(Windows1252ToUtf8Test, EveryByteBecomesOneCodePoint) {
  std::string all;
  // Counts in an int, since an 8-bit counter would wrap and never reach 256.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Windows1252ToUtf8(all);
  std::vector<char32_t> code_points;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto r = util::DecodeUtf8(utf8, i);
    ASSERT_TRUE(r.valid) << "at byte " << i;
    code_points.push_back(r.code_point);
    // Steps by the length of the decoded character, which is why an invalid one must stop the test
    // first.
    i += r.length;
  }
  // Guards the indexing below and shows that no byte was dropped or split in two.
  ASSERT_EQ(code_points.size(), 256u);
  for (char32_t b = 0; b < 256; ++b) {
    // Outside 80 to 9F the code point equals the byte; the checks after the loop sample the range
    // that differs.
    if (b < 0x80 || b >= 0xA0) {
      EXPECT_EQ(code_points[b], b) << "byte " << static_cast<int>(b);
    }
  }
  EXPECT_EQ(code_points[0x80], U'\u20AC');  // €
  EXPECT_EQ(code_points[0x8A], U'\u0160');  // Š
  EXPECT_EQ(code_points[0x92], U'\u2019');  // ’
  EXPECT_EQ(code_points[0x9F], U'\u0178');  // Ÿ
}

// An Excel export with a byte-order mark keeps its first header name intact.
TEST(DecodeFileTextTest, BomFileParsesToPlainHeader) {
  // Were the mark left in, its three bytes would be part of the first header name and a lookup of
  // "Order" would fail.
  auto rows = ReadCsv(DecodeFileText(ByteBuffer("\xEF\xBB\xBFOrder;Tracking\r\n1;T\r\n")), ';');
  ASSERT_TRUE(rows.ok()) << rows.error();
  EXPECT_EQ(rows->Field(0, 0), "Order");
}

}  // namespace
}  // namespace csv
