/*
 * Pins the three renderings of a check result, table, lines and JSON, to exact text or parsed
 * values. All tests start from the same two files: one that was read with a good and a refused
 * row, and one that failed with an error and has no rows.
 */
#include "check/file_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace check {
namespace {

// The row's braces hold order, tracking code, shipping information and shipping date, in that
// order; the table and the lines print the date second.
std::vector<CheckedFile> Sample() {
  CheckedFile good;
  good.shown = "import/a.csv";
  good.rows.push_back({1, {"AU-1", "0034", "DHL Paket", "05.03.2024"}, std::nullopt});
  good.rows.push_back({2, {"Müller", "T2", "Zeile 1\nZeile 2", "31.02.2024"}, "invalid date"});
  CheckedFile broken;
  broken.shown = "import/b.csv";
  broken.error = "cannot read csv file import/b.csv: empty csv file given";
  return {good, broken};
}

TEST(FileReport, TableAlignsByCharactersAndKeepsLineBreaksInTheirCell) {
  // "Müller" is seven bytes in UTF-8 but six characters, and the order column is six wide, so
  // padding counted in bytes would shift the columns.
  EXPECT_EQ(TableText(Sample()),
            "import/a.csv: 2 rows\n"
            "  row  order   shipping date  tracking code  shipping information\n"
            "    1  AU-1    05.03.2024     0034           DHL Paket\n"
            "    2  Müller  31.02.2024     T2             \"Zeile 1\\nZeile 2\"\n"
            "  row 2 is refused by the ERP write tool: invalid date\n"
            "import/b.csv: cannot read csv file import/b.csv: empty csv file given\n");
}

TEST(FileReport, LinesHaveOneRowEachWithEveryValueQuoted) {
  EXPECT_EQ(LinesText(Sample()),
            "import/a.csv: 2 rows\n"
            "import/a.csv: row 1: order \"AU-1\", shipping date \"05.03.2024\", tracking code "
            "\"0034\", shipping information \"DHL Paket\"\n"
            "import/a.csv: row 2: order \"Müller\", shipping date \"31.02.2024\", tracking code "
            "\"T2\", shipping information \"Zeile 1\\nZeile 2\"; refused by the ERP write tool: "
            "invalid date\n"
            "import/b.csv: error: cannot read csv file import/b.csv: empty csv file given\n");
}

TEST(FileReport, JsonIsOneObjectOnOneLineEvenForBytesThatAreNoUtf8) {
  std::vector<CheckedFile> files = Sample();
  // The byte 0xFF occurs nowhere in valid UTF-8, so writing it to JSON needs a replacement rule.
  files[1].shown = "import/\xff.csv";
  const std::string text = JsonText(files);
  // The first line break must be the final character, which proves that the one in row 2's value
  // was escaped.
  ASSERT_EQ(text.find('\n'), text.size() - 1);
  const auto doc = nlohmann::json::parse(text);
  // One refused row is enough to make the whole file not importable.
  EXPECT_EQ(doc["files"][0]["imported"], false);
  EXPECT_EQ(doc["files"][0]["rows"][1]["shipping_information"], "Zeile 1\nZeile 2");
  EXPECT_EQ(doc["files"][0]["rows"][0]["refusal"], nullptr);
  // EF BF BD is U+FFFD, the replacement character, in UTF-8.
  EXPECT_EQ(doc["files"][1]["file"], "import/\xEF\xBF\xBD.csv");
  EXPECT_EQ(doc["files"][1]["rows"].size(), 0u);
}

}  // namespace
}  // namespace check
