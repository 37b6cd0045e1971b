/*
 * Runs a table of inputs through Quote and compares each result with the exact text expected.
 */
#include "util/quote.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(Quote, EscapesLikeTheLogTextsExpect) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           {"", "\"\""},
           {"yes", "\"yes\""},
           {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
           {"tab\there\nline\r", "\"tab\\there\\nline\\r\""},
           {"\x01\x7f", "\"\\x01\\x7f\""},
           {"Größe €", "\"Größe €\""},
           {"bad \xff byte", "\"bad \\xff byte\""},
           {"\xc2\x85", "\"\\u0085\""},
           {"import/a b.csv", "\"import/a b.csv\""},
       }) {
    EXPECT_EQ(Quote(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace util
