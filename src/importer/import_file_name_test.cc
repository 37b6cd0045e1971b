#include "importer/import_file_name.h"

#include <gtest/gtest.h>

namespace importer {
namespace {

TEST(ImportFileName, OnlyLowerCaseCsvIsImportedAndOtherCasesAreNoticed) {
  struct Case {
    std::string_view name;
    bool imported;
    bool looks_like;
  };
  const Case cases[] = {
      {"lieferung.csv", true, true}, {"a.b.csv", true, true},
      {".csv", true, true},          {"Lieferung.CSV", false, true},
      {"x.Csv", false, true},        {"x.csv.tmp", false, false},
      {"x.csv~", false, false},      {"xcsv", false, false},
      {"csv", false, false},         {"", false, false},
      {"x.csvx", false, false},      {"März.csv", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsImportFileName(c.name), c.imported) << c.name;
    EXPECT_EQ(LooksLikeImportFileName(c.name), c.looks_like) << c.name;
  }
}

}  // namespace
}  // namespace importer
