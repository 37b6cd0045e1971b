#include "csv/separator_guess.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace csv {
namespace {

// The header row as the reader gives it with the configured separator.
CsvRecord HeaderAsRead(const std::string& line, char configured) {
  auto table = ReadCsv(line, configured);
  EXPECT_TRUE(table.ok()) << table.error();
  return table.value().Record(0);
}

// The header an import file needs: cells named "Order" and "Tracking".
bool HasOrderAndTracking(const CsvRecord& header) {
  auto has = [&](const char* name) {
    return std::find(header.begin(), header.end(), name) != header.end();
  };
  return has("Order") && has("Tracking");
}

TEST(SeparatorHint, NamesTheSeparatorTheHeaderWasWrittenWith) {
  struct Case {
    const char* line;
    char configured;
    const char* hint;
  };
  for (const Case& c : {
           Case{"Order,Tracking,cVersandInformationen,cVersandDatum", ';',
                "; the file seems to use ',' as separator; the setting is ';'"},
           Case{"Order;Tracking", ',',
                "; the file seems to use ';' as separator; the setting is ','"},
           Case{"Order\tTracking\tcVersandDatum", ';',
                "; the file seems to use a tab as separator; the setting is ';'"},
           Case{"Order|Tracking", '\t',
                "; the file seems to use '|' as separator; the setting is a tab"},
           // Cut by the configured separator inside a cell, and joined again.
           Case{"Kunde;Nr,Order,Tracking", ';',
                "; the file seems to use ',' as separator; the setting is ';'"},
           // Only one key column with any separator: the header itself is wrong.
           Case{"Order,Sendung", ';', ""},
           Case{"order,tracking", ';', ""},
           // Another separator of the file that is no likely one.
           Case{"Order:Tracking", ';', ""},
       }) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SeparatorHint(HeaderAsRead(c.line, c.configured), c.configured, HasOrderAndTracking),
              c.hint);
  }
}

}  // namespace
}  // namespace csv
