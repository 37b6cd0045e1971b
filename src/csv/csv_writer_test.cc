/*
 * Writes records with WriteCsv and reads them back with ReadCsv, which must give the same fields;
 * one more test fixes the exact output, so that needless quotes are noticed.
 */
#include "csv/csv_writer.h"

#include <gtest/gtest.h>

namespace csv {
namespace {

// What the writer gives must read back as the same records: the refused
// rows of a file are imported again from it.
TEST(WriteCsv, ReadsBackUnchanged) {
  struct Case {
    const char* name;
    char separator;
    std::vector<CsvRecord> records;
  };
  // Each case holds something that plain joining would lose: a final CR, a quote after a blank,
  // which unquoted is a parse error, or a lone empty field, whose line would be skipped.
  const Case cases[] = {
      {"plain", ';', {{"Order", "Tracking"}, {"A1", "T1"}}},
      {"separator, quotes and line breaks inside fields",
       ';',
       {{"Order", "Info"}, {"A;1", "say \"hi\""}, {"A2", "two\nlines"}, {"A3", "cr\r"}}},
      {"blanks and a quote after a blank", ',', {{" Order ", "x"}, {" \"a", ""}}},
      {"one empty field", ';', {{"Order"}, {""}, {"B"}}},
      {"tab separator", '\t', {{"Order", "Tracking"}, {"a;b", "c,d"}}},
      {"separator above ASCII",
       '\xa7',
       {{"Order", "T"},
        {"a\xc2\xa7"
         "b",
         "c"}}},
      {"umlauts", ';', {{"Order", "cVersandInformationen"}, {"Ä1", "Größe"}}},
  };
  for (const Case& c : cases) {
    std::vector<const CsvRecord*> pointers;
    // The pointers refer to the records in `cases`, which outlive the call.
    for (const CsvRecord& r : c.records) pointers.push_back(&r);
    const std::string text = WriteCsv(pointers, c.separator);
    auto back = ReadCsv(text, c.separator);
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.error() << "\n" << text;
    EXPECT_EQ(back.value(), c.records) << c.name << "\n" << text;
  }
}

TEST(WriteCsv, QuotesOnlyWhereNeeded) {
  CsvRecord header = {"Order", "Tracking"};
  CsvRecord row = {"A 1", "x;y"};
  // The blank in "A 1" must not cause quoting; the separator in "x;y" must.
  EXPECT_EQ(WriteCsv({&header, &row}, ';'), "Order;Tracking\nA 1;\"x;y\"\n");
}

}  // namespace
}  // namespace csv
