/*
 * Checks how header names map to column indexes and how cells and white space behave at the edges.
 * A table of headers runs through one parameterised test that compares all four indexes, so each
 * case states the absent columns as well as the found ones. Plain tests then cover cell lookup and
 * trimming.
 */
#include "importer/columns.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace importer {
namespace {

constexpr std::optional<std::size_t> kNone;

struct ColumnsCase {
  std::string name;
  std::vector<std::string> header;
  std::optional<std::size_t> order, tracking, shipping_info, shipping_date;
};

void PrintTo(const ColumnsCase& c, std::ostream* os) { *os << c.name; }

class FindColumnsTest : public testing::TestWithParam<ColumnsCase> {};

TEST_P(FindColumnsTest, FindsIndexes) {
  const ColumnsCase& c = GetParam();
  const Columns got = FindColumns(c.header);
  EXPECT_EQ(got.order, c.order);
  EXPECT_EQ(got.tracking, c.tracking);
  EXPECT_EQ(got.shipping_info, c.shipping_info);
  EXPECT_EQ(got.shipping_date, c.shipping_date);
}

// In the duplicate case cells 0, 2 and 3 all trim to Order and each overwrites the index before
// it, which leaves 3. One Unicode literal is split after \xAF because the c that follows is a hex
// digit and would be taken into the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindColumnsTest,
    testing::ValuesIn(std::vector<ColumnsCase>{
        {"AllInOrder", {"Order", "Tracking", "cVersandInformationen", "cVersandDatum"}, 0, 1, 2, 3},
        {"AnyOrderAndMissing", {"Tracking", "cVersandDatum", "Order"}, 2, 0, kNone, 1},
        {"ExtraColumnsIgnored", {"Kunde", "Order", "Betrag", "Tracking"}, 1, 3, kNone, kNone},
        {"BlanksAndTabsTrimmed", {" Order ", "\tTracking", "cVersandDatum\r\n"}, 0, 1, kNone, 2},
        {"UnicodeWhiteSpaceTrimmed",
         {"\xC2\xA0Order\xE3\x80\x80", "\xE2\x80\x83Tracking\xC2\x85",
          "\xE2\x80\xAF"
          "cVersandDatum\xE2\x80\xA8"},
         0,
         1,
         kNone,
         2},
        {"CaseCounts", {"order", "TRACKING", "cversanddatum"}, kNone, kNone, kNone, kNone},
        {"InnerBlankDoesNotMatch", {"Or der", "Tracking code"}, kNone, kNone, kNone, kNone},
        // Neither a byte-order mark nor a zero-width space is white space.
        {"BomIsNoWhiteSpace",
         {"\xEF\xBB\xBFOrder", "\xE2\x80\x8BTracking"},
         kNone,
         kNone,
         kNone,
         kNone},
        {"InvalidBytesNotTrimmed", {"Order\xC2", "\xA0Tracking"}, kNone, kNone, kNone, kNone},
        {"RightmostDuplicateWins", {"Order", "Tracking", " Order", "Order "}, 3, 1, kNone, kNone},
        {"EmptyHeader", {}, kNone, kNone, kNone, kNone},
    }),
    [](const auto& info) { return info.param.name; });

TEST(CellTest, MissingColumnIsEmpty) {
  const std::vector<std::string> record = {"1001", "", "TR1"};
  EXPECT_EQ(Cell(record, 0), "1001");
  EXPECT_EQ(Cell(record, 1), "");
  EXPECT_EQ(Cell(record, kNone), "");
  // Index 7 lies past the three fields, so the bounds check answers before the record is read.
  EXPECT_EQ(Cell(record, 7), "");
}

TEST(TrimWhiteSpaceTest, TrimsBothEndsOnly) {
  EXPECT_EQ(TrimWhiteSpace(" \t\xC2\xA0 a b \xE2\x80\x80\n"), "a b");
  EXPECT_EQ(TrimWhiteSpace("\xE3\x80\x80"), "");
  EXPECT_EQ(TrimWhiteSpace(""), "");
  // E2 80 is a cut-off three-byte character: no ending of one to three bytes decodes as a whole,
  // so nothing is trimmed.
  EXPECT_EQ(TrimWhiteSpace("x\xE2\x80"), "x\xE2\x80");
}

}  // namespace
}  // namespace importer
