/*
 * Pins down what ParseSettings makes of the text of config.json by feeding it literal JSON and
 * comparing fields of the Settings it returns. Recipients and level each have a table of named
 * cases run through one parameterised test, while nesting depth, server settings and letter case
 * have tests of their own. The tests share no state and can run in any order. A further rule for
 * recipients or level needs just another row in its table.
 */
#include "errormail/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace errormail {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// One row of the table. The name ends up in the test's name, so it must be unique within the table
// and hold no blanks or punctuation.
struct RecipientCase {
  const char* name;
  const char* config;
  std::vector<std::string> recipients;
  // GoogleTest finds this through argument-dependent lookup and prints the case name, where it
  // would otherwise dump the bytes of the struct.
  friend void PrintTo(const RecipientCase& c, std::ostream* os) { *os << c.name; }
};

class Recipients : public testing::TestWithParam<RecipientCase> {};

TEST_P(Recipients, FormedFromErrorMailTo) {
  // Order and number of pieces count too, so an empty piece has to be listed in the row.
  EXPECT_THAT(ParseSettings(GetParam().config).recipients, ElementsAreArray(GetParam().recipients));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Recipients,
    testing::Values(
        RecipientCase{
            "Array", R"({"global":{"errormailto":["a@x.de","b@y.de"]}})", {"a@x.de", "b@y.de"}},
        RecipientCase{"StringLikeArray",
                      R"({"global":{"errormailto":"a@x.de b@y.de"}})",
                      {"a@x.de", "b@y.de"}},
        RecipientCase{"BracketsTrimmedAtBothEnds",
                      R"({"global":{"errormailto":"[[a@x.de b@y.de]]"}})",
                      {"a@x.de", "b@y.de"}},
        RecipientCase{
            "BracketsInsideStay", R"({"global":{"errormailto":"a@[1.2.3.4]"}})", {"a@[1.2.3.4"}},
        RecipientCase{"DoubleBlankGivesEmptyPiece",
                      R"({"global":{"errormailto":"a@x.de  b@y.de"}})",
                      {"a@x.de", "", "b@y.de"}},
        RecipientCase{"BlankInsideAnElementSplitsIt",
                      R"({"global":{"errormailto":["Ops <a@x.de>"]}})",
                      {"Ops", "<a@x.de>"}},
        RecipientCase{"EmptyArray", R"({"global":{"errormailto":[]}})", {""}},
        RecipientCase{"MissingKey", R"({"global":{}})", {""}},
        RecipientCase{"NullValue", R"({"global":{"errormailto":null}})", {""}},
        RecipientCase{"NonTextElementIsNoAddress",
                      R"({"global":{"errormailto":["a@x.de",7]}})",
                      {"a@x.de", "7"}},
        RecipientCase{
            "NestedArrayIsNoAddress", R"({"global":{"errormailto":[["a@x.de"]]}})", {"\"a@x.de\""}},
        RecipientCase{
            "KeysInAnyLetterCase", R"({"global":{"ErrorMailTo":["a@x.de"]}})", {"a@x.de"}},
        RecipientCase{"LaterDuplicateWins",
                      R"({"global":{"errormailto":["a@x.de"],"errormailto":["b@y.de"]}})",
                      {"b@y.de"}}),
    [](const auto& info) { return info.param.name; });

struct LevelCase {
  const char* name;
  const char* config;
  const char* level;
  friend void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }
};

class MailLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(MailLevel, ReadOnlyFromAString) {
  EXPECT_EQ(ParseSettings(GetParam().config).level, GetParam().level);
}

// The byte order mark row needs an ordinary literal, since a raw string would keep the \x escapes
// as plain characters.
INSTANTIATE_TEST_SUITE_P(
    Table, MailLevel,
    testing::Values(
        LevelCase{"Text", R"({"global":{"errormaillevel":"fatal"}})", "fatal"},
        LevelCase{"KeptAsWritten", R"({"global":{"errormaillevel":"Error"}})", "Error"},
        LevelCase{"NumberIsNoLevel", R"({"global":{"errormaillevel":1}})", ""},
        LevelCase{"MissingFile", "", ""}, LevelCase{"NotJson", "errormaillevel: error", ""},
        LevelCase{"ByteOrderMark", "\xEF\xBB\xBF{\"global\":{\"errormaillevel\":\"error\"}}", ""},
        LevelCase{"GlobalNotAnObject", R"({"global":["errormaillevel","error"]})", ""},
        LevelCase{"GlobalNull", R"({"global":null})", ""},
        LevelCase{"DocumentNotAnObject", R"([{"global":{"errormaillevel":"error"}}])", ""},
        LevelCase{"TextAfterTheFirstValueIgnored",
                  R"({"global":{"errormaillevel":"error"}} trailing words)", "error"}),
    [](const auto& info) { return info.param.name; });

// The table's tests are registered under "Table/MailLevel", so this plain suite of the same name
// does not clash with their fixture.
TEST(MailLevel, NestingDeeperThanAnySettingsFileIsNotRead) {
  // The two enclosing objects count as levels: 100 arrays make 102 and are refused, 98 make 100
  // and are read. A refusal drops the whole document, even the level that stands before the deep
  // value.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  EXPECT_EQ(ParseSettings(R"({"global":{"errormaillevel":"error","x":)" + deep + "}}").level, "");
  const std::string within = std::string(98, '[') + std::string(98, ']');
  EXPECT_EQ(ParseSettings(R"({"global":{"errormaillevel":"error","x":)" + within + "}}").level,
            "error");
  // Ten million levels: refused at the limit, not built.
  EXPECT_EQ(ParseSettings(std::string(10'000'000, '[')).level, "");
}

TEST(ServerSettings, ReadFromGlobalWithDefaultPort) {
  Settings s = ParseSettings(R"({"global":{"smtphost":"mail.example.com",
      "smtpfrom":"Lumeport <lp@example.com>","smtpcafile":"ca.pem"}})");
  EXPECT_EQ(s.smtp_host, "mail.example.com");
  // Written as a number, so that changing kDefaultSmtpPort by accident fails here.
  EXPECT_EQ(s.smtp_port, 587);
  EXPECT_EQ(s.smtp_from, "Lumeport <lp@example.com>");
  EXPECT_EQ(s.smtp_ca_file, "ca.pem");
  EXPECT_EQ(s.problem, "");
  EXPECT_EQ(s.password, "");

  EXPECT_EQ(ParseSettings(R"({"global":{"smtpport":465}})").smtp_port, 465);
  // Null counts as not set: the default stays.
  EXPECT_EQ(ParseSettings(R"({"global":{"smtpport":null}})").smtp_port, 587);
  EXPECT_EQ(ParseSettings(R"({"global":{}})").smtp_host, "");
}

TEST(ServerSettings, UnusableValueBecomesTheProblem) {
  // The message shows the value as JSON, so the quotes reveal that 465 was given as a string. A
  // number fails when it is above 65535 or has a fraction.
  EXPECT_EQ(ParseSettings(R"({"global":{"smtpport":"465"}})").problem,
            R"("smtpport" in config.json is not a port number: "465")");
  EXPECT_EQ(ParseSettings(R"({"global":{"smtpport":70000}})").problem,
            R"("smtpport" in config.json is not a port number: 70000)");
  EXPECT_EQ(ParseSettings(R"({"global":{"smtpport":25.5}})").problem,
            R"("smtpport" in config.json is not a port number: 25.5)");
  EXPECT_EQ(ParseSettings(R"({"global":{"smtphost":["a","b"]}})").problem,
            R"("smtphost" in config.json is not a text: ["a","b"])");
}

TEST(ServerSettings, MailKeysReadBesideTheRestOfTheConfiguration) {
  Settings s = ParseSettings(R"({
    "global": {"errormailto": ["ops@example.com"], "errormaillevel": "error",
               "environment": "x", "smtphost": "localhost", "smtpport": 2525},
    "trackingimport": {"kuser": "1"}
  })");
  EXPECT_EQ(s.level, "error");
  EXPECT_THAT(s.recipients, ElementsAre("ops@example.com"));
  EXPECT_EQ(s.smtp_host, "localhost");
  EXPECT_EQ(s.smtp_port, 2525);
}

// The loader reads every key in any letter case; a mail key that did not
// would switch mails off without a word.
TEST(ServerSettings, KeysInAnyLetterCaseTheLaterSpellingCounting) {
  Settings s = ParseSettings(R"({"GLOBAL":{"smtpHost":"a.example","SMTPPort":2525,
      "SmtpFrom":"x@example.com","errorMailLevel":"Fatal","ErrorMailTo":["o@example.com"],
      "smtphost":"b.example","SMTPHOST":null}})");
  // Three spellings of one key: the second replaces "a.example", and the null in the third does
  // not erase "b.example".
  EXPECT_EQ(s.smtp_host, "b.example");
  EXPECT_EQ(s.smtp_port, 2525);
  EXPECT_EQ(s.smtp_from, "x@example.com");
  EXPECT_EQ(s.level, "Fatal");
  EXPECT_THAT(s.recipients, ElementsAre("o@example.com"));
}

}  // namespace
}  // namespace errormail
