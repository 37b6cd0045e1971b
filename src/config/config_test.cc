/*
 * Pins down what config.json may contain and what the loader says when it is wrong. A table of
 * small texts goes through Config::Decode, each either loading and passing its own check or
 * failing with a given start of the message. Separate tests cover extreme nesting and the exact
 * wording of errors, which must not reveal the file's contents. The encoding tests fix the text of
 * the default file and show that encoded settings can be read back.
 */
#include "config/config.h"

#include <gtest/gtest.h>

namespace config {
namespace {

// One row of the table. The name also becomes part of the test's name, so it must be unique and
// made of letters, digits and underscores.
struct DecodeCase {
  // GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes
  // of the struct.
  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
  std::string name;
  std::string json;
  std::string error_prefix;  // "" when the text must load
  // Runs only for texts that load; the default accepts whatever was decoded.
  std::function<void(const Config&)> check = [](const Config&) {};
};

class Decoding : public testing::TestWithParam<DecodeCase> {};

// Only the start of the message is compared, so a row can leave out the position or the end of the
// wording; the exact texts are tested further down.
TEST_P(Decoding, LoadsOrRefuses) {
  const DecodeCase& c = GetParam();
  Config cfg;
  Status s = cfg.Decode(c.json);
  if (c.error_prefix.empty()) {
    ASSERT_TRUE(s.ok()) << s.error();
    c.check(cfg);
  } else {
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().starts_with(c.error_prefix)) << s.error();
  }
}

// Some rows sit right on an edge. 9223372036854775808 is one more than the largest int64. In the
// nesting row the root and "global" are two levels and the 98 brackets bring it to exactly 100,
// the most that is accepted. In the row with both errors the wrong type stands before the stray
// comma, yet the syntax error is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decoding,
    testing::Values(
        DecodeCase{
            "full",
            R"({"global":{"errormailto":["a@x.example","b@x.example"],"errormaillevel":"fatal"},
                       "trackingimport":{"db":{"host":"srv\\sql","user":"sa","password":"p w","name":"eazy"},
                       "kuser":-5,"watchpath":"C:\\in","delimiter":";"}})",
            "",
            [](const Config& c) {
              EXPECT_EQ(c.global.ErrorMailTo,
                        (std::vector<std::string>{"a@x.example", "b@x.example"}));
              EXPECT_EQ(c.global.ErrorMailLevel, "fatal");
              // The file spells the backslash as two, the JSON escape; the decoded host holds a
              // single one, which the C++ literal here again writes as two.
              EXPECT_EQ(c.trackingimport.db.Host, "srv\\sql");
              EXPECT_EQ(c.trackingimport.db.Password, "p w");
              EXPECT_EQ(c.trackingimport.KUser, -5);
              EXPECT_EQ(c.trackingimport.WatchPath, "C:\\in");
              EXPECT_EQ(c.trackingimport.Delimiter, ";");
            }},
        DecodeCase{"unknown_keys_ignored",
                   R"({"global":{"environment":"dev","x":{"y":[1,{"z":null}]}},"other":[true]})",
                   ""},
        DecodeCase{"keys_ignore_letter_case",
                   R"({"TrackingImport":{"WATCHPATH":"a","WatchPath":"b"}})", "",
                   [](const Config& c) { EXPECT_EQ(c.trackingimport.WatchPath, "b"); }},
        DecodeCase{"exact_key_and_later_duplicate",
                   R"({"trackingimport":{"watchpath":"a","watchpath":"b"}})", "",
                   [](const Config& c) { EXPECT_EQ(c.trackingimport.WatchPath, "b"); }},
        DecodeCase{"missing_keys_stay_empty", R"({"trackingimport":{}})", "",
                   [](const Config& c) {
                     // The declared default "," is not filled in by decoding: a key missing from
                     // an existing file leaves the text empty.
                     EXPECT_EQ(c.trackingimport.Delimiter, "");
                     EXPECT_EQ(c.trackingimport.KUser, 0);
                     EXPECT_TRUE(c.global.ErrorMailTo.empty());
                   }},
        DecodeCase{
            "later_null_keeps_text_and_number_but_empties_list",
            R"({"global":{"errormailto":["a"],"errormaillevel":"error","errormailto":null,"errormaillevel":null},
                       "trackingimport":{"kuser":7,"kuser":null}})",
            "",
            [](const Config& c) {
              // A later null empties the list but counts as "no value" for texts and numbers,
              // which keep what the earlier key gave them.
              EXPECT_TRUE(c.global.ErrorMailTo.empty());
              EXPECT_EQ(c.global.ErrorMailLevel, "error");
              EXPECT_EQ(c.trackingimport.KUser, 7);
            }},
        DecodeCase{"only_the_first_value_counts",
                   R"({"trackingimport":{"kuser":3}} trailing {garbage)", "",
                   [](const Config& c) { EXPECT_EQ(c.trackingimport.KUser, 3); }},
        DecodeCase{"null_document", "null", ""},
        DecodeCase{"kuser_as_text", R"({"trackingimport":{"kuser":"1"}})",
                   "json: cannot unmarshal string into field trackingimport.kuser"},
        DecodeCase{"kuser_as_fraction", R"({"trackingimport":{"kuser":1.5}})",
                   "json: cannot unmarshal number with a fraction or exponent into field "
                   "trackingimport.kuser"},
        DecodeCase{"kuser_beyond_int64", R"({"trackingimport":{"kuser":9223372036854775808}})",
                   "json: cannot unmarshal number beyond the int64 range"},
        DecodeCase{"mail_list_as_text", R"({"global":{"errormailto":"a@x b@x"}})",
                   "json: cannot unmarshal string into field global.errormailto"},
        DecodeCase{"record_as_list", R"({"trackingimport":[]})", "json: cannot unmarshal array"},
        DecodeCase{"syntax_error_wins_over_type_error", R"({"trackingimport":{"kuser":"1",}})",
                   "parse error at line 1"},
        DecodeCase{"not_json", "kuser=1", "parse error at line 1"},
        DecodeCase{"empty", "", "parse error at line 1"},
        DecodeCase{"byte_order_mark", "\xEF\xBB\xBF{}",
                   "parse error at line 1, column 1: invalid character"},
        DecodeCase{"nesting_within_the_limit",
                   R"({"global":{"x":)" + std::string(98, '[') + std::string(98, ']') + "}}", ""}),
    [](const auto& info) { return info.param.name; });

// Its ten megabytes are made here rather than among the cases above, which
// every process of the test binary builds and copies at start-up.
TEST(Decoding, NestingFarTooDeepIsRefusedAtTheLimit) {
  // Nothing but opening brackets: the 101st, at column 101, is the first beyond the limit. A
  // parser that recursed for each bracket without a limit could run out of stack here.
  Config cfg;
  Status s = cfg.Decode(std::string(10'000'000, '['));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(
      s.error().starts_with("parse error at line 1, column 101: nesting deeper than 100 levels"))
      << s.error();
}

// The message goes to the console, the log and the error mail: it names the
// place and what was wrong, and never repeats the file, whose text read last
// is often the database password.
TEST(Decoding, MessagesNameThePlaceButQuoteNothingOfTheFile) {
  // A million digits show that a very long token is not copied into the message either.
  const std::string huge(1'000'000, '9');
  // The secret is a piece of the json text that must not turn up in the error; the message is the
  // whole error expected.
  struct Case {
    std::string json;
    std::string secret;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"{\n  \"trackingimport\": {\n    \"db\": {\"password\": \"S3cr3t-Pw\" x}}}", "S3cr3t-Pw",
       "parse error at line 3, column 36: syntax error while parsing object - invalid literal; "
       "expected '}'"},
      {"{\"trackingimport\": {\"db\": {\"password\": \"S3cr3t-Pw\n\"}}}", "S3cr3t-Pw",
       "parse error at line 1, column 50: syntax error while parsing value - invalid string: "
       "control character U+000A (LF) must be escaped to \\u000A or \\n"},
      {"{\"trackingimport\": {\"db\": {\"password\": S3cr3t-Pw}}}", "S3cr3t-Pw",
       "parse error at line 1, column 40: syntax error while parsing value - invalid literal"},
      {"{\"trackingimport\": {\"db\": {\"password\": \"S3cr3t-Pw", "S3cr3t-Pw",
       "parse error at line 1, column 50: syntax error while parsing value - invalid string: "
       "missing closing quote"},
      {"{\"trackingimport\":\n {\"db\": {\"password\":\t86427531}}}", "86427531",
       "json: cannot unmarshal number into field trackingimport.db.password of type string, at "
       "line 2, column 22"},
      {"{\"trackingimport\": {\"db\": {\"password\": 86427531e999}}}", "86427531",
       "parse error at line 1, column 51: number too large"},
      {"{\"global\": {\"errormailto\": [\"a\", S3cr3t\u00e4]}}", "S3cr3t",
       "parse error at line 1, column 34: syntax error while parsing value - invalid literal"},
      {"{\"global\": {\"smtphost\": \"" + huge, huge.substr(0, 8),
       "parse error at line 1, column 1000026: syntax error while parsing value - invalid string: "
       "missing closing quote"},
      {"{\"trackingimport\": {\"kuser\": " + huge + "}}", huge.substr(0, 8),
       "parse error at line 1, column 1000029: number too large"},
      {"{\"trackingimport\": {\"kuser\": 92233720368547758070}}", "9223372036",
       "json: cannot unmarshal number beyond the int64 range into field trackingimport.kuser of "
       "type int64, at line 1, column 30"},
  };
  for (const Case& c : cases) {
    Config cfg;
    Status s = cfg.Decode(c.json);
    // The text is cut to 80 characters because two of the cases are over a million long and would
    // flood the test output.
    ASSERT_FALSE(s.ok()) << c.json.substr(0, 80);
    EXPECT_EQ(s.error(), c.message) << c.json.substr(0, 80);
    // Kept apart from the exact comparison, so that an expected message edited to include the
    // secret would still fail.
    EXPECT_EQ(s.error().find(c.secret), std::string::npos) << s.error().substr(0, 300);
  }
}

// The comparison is exact, so key order, the two-space indent and the missing final newline are
// fixed too. The password is empty because it declares no default, and MaxFileMB does not appear
// because Encode leaves it out.
TEST(Encoding, DefaultsGiveTheDocumentedFile) {
  const char* expected = R"({
  "global": {
    "errormailto": [
      "support@keldmark.example"
    ],
    "errormaillevel": "error"
  },
  "trackingimport": {
    "db": {
      "host": "hostname\\instanz",
      "user": "sa",
      "password": "",
      "name": "eazybusiness"
    },
    "kuser": 1,
    "watchpath": "./import",
    "delimiter": ",",
    "slowrowseconds": 120,
    "stuckrowseconds": 600
  }
})";
  EXPECT_EQ(Defaults().Encode(), expected);
}

// The password holds the characters JSON must escape, a quote and a backslash, plus a non-ASCII
// letter. The records are compared through their encoded texts, so fields that Encode leaves out
// are not covered.
TEST(Encoding, RoundTrips) {
  Config original = Defaults();
  original.trackingimport.db.Password = "\"quoted\" \\ ümlaut";
  original.trackingimport.KUser = -9;
  Config copy;
  ASSERT_TRUE(copy.Decode(original.Encode()).ok());
  EXPECT_EQ(copy.Encode(), original.Encode());
}

}  // namespace
}  // namespace config
