/*
 * Tests the checks of a loaded configuration in two ways. The table cases decode one complete JSON
 * text, change a single aspect of the resulting record and compare the whole list of messages, so
 * they also fix the wording and the order of the reports. The tests of unknown keys need the file
 * text itself, because a key that nothing reads has no field to set; they decode a misspelt file
 * and match its warnings. The spelling comparison behind the suggestions is then tried directly on
 * short key names, where the limit between a typing slip and another word is tightest.
 */
#include "config/settings_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace config {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Holds each setting that may not be missing, so that a case spoiling one of them gets messages
// about that one alone. It leaves out the row times and the size limit, which therefore keep their
// defaults. In the raw string the two backslashes reach the JSON reader as they stand and decode
// to one.
constexpr char kComplete[] = R"({
  "global": {"errormailto": ["ops@example.com"], "errormaillevel": "error"},
  "trackingimport": {"db": {"host": "srv\\sql", "user": "sa", "password": "pw", "name": "eazy"},
                     "kuser": 1, "watchpath": "./import", "delimiter": ";"}})";

// A text that does not decode fails the test but does not stop it: EXPECT_TRUE carries on, and the
// caller works with whatever the record holds by then.
Config Loaded(std::string_view text) {
  Config c;
  Status s = c.Decode(text);
  EXPECT_TRUE(s.ok()) << s.error();
  return c;
}

struct ProblemCase {
  const char* name;
  // Works on the decoded record, not on the JSON, so a case can set values without regard to how
  // the reader would treat them. It runs before the check and may hold expectations of its own.
  std::function<void(Config&)> spoil;
  // Compared as a whole: a missing, additional or reordered message fails the case, and an empty
  // list means the settings are accepted.
  std::vector<std::string> problems;
  // GoogleTest finds this by argument lookup and shows the name when a case fails; without it the
  // parameter would be printed as raw bytes.
  friend void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }
};

class Problems : public testing::TestWithParam<ProblemCase> {};

TEST_P(Problems, NameTheSettingAndWhatIsWrong) {
  Config c = Loaded(kComplete);
  // Each case spoils a freshly decoded record, so no change carries over to the next one.
  GetParam().spoil(c);
  EXPECT_EQ(SettingProblems(c), GetParam().problems);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Problems,
    testing::Values(
        ProblemCase{"Complete", [](Config&) {}, {}},
        ProblemCase{"LevelInOtherCase", [](Config& c) { c.global.ErrorMailLevel = "FaTaL"; }, {}},
        ProblemCase{"LevelNone", [](Config& c) { c.global.ErrorMailLevel = "none"; }, {}},
        ProblemCase{
            "LevelMissingMailsNothing", [](Config& c) { c.global.ErrorMailLevel = ""; }, {}},
        ProblemCase{"TabSeparator", [](Config& c) { c.trackingimport.Delimiter = "\t"; }, {}},
        // A file from before the row times were settings has them unset.
        ProblemCase{"RowTimesOfAFileWithoutThem",
                    [](Config& c) {
                      // These defaults are also what later cases rely on: their messages quote 120
                      // or 600 for the time they leave alone.
                      EXPECT_EQ(c.trackingimport.SlowRowSeconds, 120);
                      EXPECT_EQ(c.trackingimport.StuckRowSeconds, 600);
                    },
                    {}},
        ProblemCase{"RowTimesEqual",
                    [](Config& c) {
                      // The boundary that is still allowed: the second time must be at least the
                      // first, so 5 and 5 pass while 120 and 60 do not.
                      c.trackingimport.SlowRowSeconds = 5;
                      c.trackingimport.StuckRowSeconds = 5;
                    },
                    {}},
        ProblemCase{"RowEndedBeforeItIsSlow",
                    [](Config& c) { c.trackingimport.StuckRowSeconds = 60; },
                    {"the settings \"trackingimport.slowrowseconds\" (120) and "
                     "\"trackingimport.stuckrowseconds\" (60) in config.json do not fit: a row "
                     "is reported as slow after the first and its tool ended after the second, "
                     "so the first must be at least 1 and the second at least the first"}},
        ProblemCase{"RowSlowAtOnce",
                    [](Config& c) { c.trackingimport.SlowRowSeconds = 0; },
                    {"the settings \"trackingimport.slowrowseconds\" (0) and "
                     "\"trackingimport.stuckrowseconds\" (600) in config.json do not fit: a row "
                     "is reported as slow after the first and its tool ended after the second, "
                     "so the first must be at least 1 and the second at least the first"}},
        ProblemCase{"SizeLimitOneMegabyte", [](Config& c) { c.trackingimport.MaxFileMB = 1; }, {}},
        // A limit of nothing would set every file aside.
        ProblemCase{"SizeLimitZero",
                    [](Config& c) { c.trackingimport.MaxFileMB = 0; },
                    {"the setting \"trackingimport.maxfilemb\" in config.json is 0; it must be "
                     "the largest size of an import file in megabytes, such as 1024"}},
        ProblemCase{"SizeLimitBelowZero",
                    [](Config& c) { c.trackingimport.MaxFileMB = -5; },
                    {"the setting \"trackingimport.maxfilemb\" in config.json is -5; it must be "
                     "the largest size of an import file in megabytes, such as 1024"}},
        ProblemCase{"KUserMissing",
                    [](Config& c) { c.trackingimport.KUser = 0; },
                    {"the setting \"trackingimport.kuser\" in config.json is missing or 0; it "
                     "must be the number of the ERP user under which the shipping data is "
                     "written"}},
        ProblemCase{"LevelPlural",
                    [](Config& c) { c.global.ErrorMailLevel = "errors"; },
                    {"the setting \"global.errormaillevel\" in config.json is \"errors\"; allowed "
                     "are \"error\", \"fatal\" and \"none\""}},
        ProblemCase{"DelimiterAWord",
                    [](Config& c) { c.trackingimport.Delimiter = "Semikolon"; },
                    {"the setting \"trackingimport.delimiter\" in config.json is \"Semikolon\"; it "
                     "must be one character, such as \";\" or \",\""}},
        ProblemCase{"DelimiterTwoBytesOfOneLetter",
                    [](Config& c) { c.trackingimport.Delimiter = "\xC2\xA7"; },
                    {"the setting \"trackingimport.delimiter\" in config.json is \"\xC2\xA7\"; it "
                     "must be one character, such as \";\" or \",\""}},
        ProblemCase{"DelimiterAQuote",
                    [](Config& c) { c.trackingimport.Delimiter = "\""; },
                    {"the setting \"trackingimport.delimiter\" in config.json cannot separate "
                     "fields: a double quote, a line break or the zero byte cannot be a "
                     "separator"}},
        ProblemCase{"EveryMissingTextNamed",
                    [](Config& c) {
                      // The messages come in the order of the checks, not of the JSON text: "name"
                      // is reported before "user". An empty delimiter gives only the "missing or
                      // empty" message, not the one about a single character as well. "kuser"
                      // keeps its 1 and so is not reported.
                      c.trackingimport.db = DB{};
                      c.trackingimport.WatchPath.clear();
                      c.trackingimport.Delimiter.clear();
                    },
                    {"the setting \"trackingimport.db.host\" in config.json is missing or empty",
                     "the setting \"trackingimport.db.name\" in config.json is missing or empty",
                     "the setting \"trackingimport.db.user\" in config.json is missing or empty",
                     "the setting \"trackingimport.db.password\" in config.json is missing or "
                     "empty",
                     "the setting \"trackingimport.watchpath\" in config.json is missing or empty",
                     "the setting \"trackingimport.delimiter\" in config.json is missing or "
                     "empty"}}));

TEST(UnknownSettings, WarnedWithTheKeyProbablyMeant) {
  // Mixes misspelt keys with known ones in another letter case: "smtpHost", "SMTPPORT" and "Kuser"
  // must not be warned about. "notes" is an unknown object and gets one warning for itself, none
  // for the "a" inside it.
  Config c = Loaded(R"({
    "global": {"environment": "x", "smtpHost": "mail", "SMTPPORT": 25, "errormaillevl": "error"},
    "trackingimport": {"watchpfad": "in", "Kuser": 3, "delimeter": ";", "db": {"hots": "h"},
                       "notes": {"a": 1}},
    "trackingimports": {}})");
  // ElementsAre demands exactly these warnings in this order, which is that of the keys in the
  // file. "watchpfad" is three edits away from "watchpath" and still gets a suggestion, whereas
  // "environment" resembles no key beside it and gets none.
  EXPECT_THAT(
      UnknownSettingWarnings(c),
      ElementsAre(
          "unknown setting \"global.environment\" in config.json is ignored",
          "unknown setting \"global.errormaillevl\" in config.json is ignored; did you mean "
          "\"global.errormaillevel\"?",
          "unknown setting \"trackingimport.watchpfad\" in config.json is ignored; did you mean "
          "\"trackingimport.watchpath\"?",
          "unknown setting \"trackingimport.delimeter\" in config.json is ignored; did you mean "
          "\"trackingimport.delimiter\"?",
          "unknown setting \"trackingimport.db.hots\" in config.json is ignored; did you mean "
          "\"trackingimport.db.host\"?",
          "unknown setting \"trackingimport.notes\" in config.json is ignored",
          "unknown setting \"trackingimports\" in config.json is ignored; did you mean "
          "\"trackingimport\"?"));
  // Shows that "Kuser" was really read into the field despite its capital letter, which is why no
  // warning names it.
  EXPECT_EQ(c.trackingimport.KUser, 3);
  EXPECT_THAT(UnknownSettingWarnings(Loaded(kComplete)), IsEmpty());
}

TEST(UnknownSettings, ShortKeysAreNotAllCloseToEachOther) {
  const std::vector<std::string> known = {"trackingimport.db.host", "trackingimport.db.user",
                                          "trackingimport.db.name"};
  // "port" and "host" differ in two of four letters, too many for so short a name, though a longer
  // one may differ by more.
  EXPECT_EQ(CloseKey("trackingimport.db.port", known), "");
  // One swap of neighbouring letters leads to "name"; "nmea" below needs two and is refused.
  EXPECT_EQ(CloseKey("trackingimport.db.nmae", known), "trackingimport.db.name");
  EXPECT_EQ(CloseKey("trackingimport.db.nmea", known), "");
  // Another letter case together with one letter too many still finds the key, which is returned
  // in its known spelling.
  EXPECT_EQ(CloseKey("trackingimport.db.Names", known), "trackingimport.db.name");
  EXPECT_EQ(CloseKey("trackingimport.host", known), "");  // another level
}

}  // namespace
}  // namespace config
