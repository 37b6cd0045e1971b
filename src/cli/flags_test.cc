/*
 * Exercises the option parser through its public methods. A parameterized test runs boolean
 * options through many command lines and compares outcome, error text and final values; two table
 * tests cover options with a text value and the arguments left after the options. Every case
 * builds its own FlagSet, because values stay in the set from one Parse to the next.
 */
#include "cli/flags.h"

#include <sstream>

#include <gtest/gtest.h>

namespace cli {
namespace {

// Declared out of alphabetical order, which gives the summary test something to prove.
FlagSet ServiceFlags() {
  FlagSet set("service");
  set.Bool("run", "run Lumeport as service");
  set.Bool("install", "install Lumeport service");
  set.Bool("start", "start Lumeport Service");
  set.Bool("stop", "stop Lumeport service");
  set.Bool("uninstall", "uninstall Lumeport service");
  return set;
}

// Also the expected output of the help cases and the tail of the error cases below, so a changed
// description shows up in several tests.
const char kServiceSummary[] =
    "Usage of service:\n"
    "  -install\n    \tinstall Lumeport service\n"
    "  -run\n    \trun Lumeport as service\n"
    "  -start\n    \tstart Lumeport Service\n"
    "  -stop\n    \tstop Lumeport service\n"
    "  -uninstall\n    \tuninstall Lumeport service\n";

TEST(FlagSet, SummaryListsOptionsAlphabetically) {
  EXPECT_EQ(ServiceFlags().Summary(), kServiceSummary);
}

struct ParseCase {
  // GoogleTest finds this friend by argument type and prints the command line with a failing case
  // instead of raw bytes.
  friend void PrintTo(const ParseCase& c, std::ostream* os) {
    for (const auto& a : c.args) *os << a << ' ';
  }
  std::vector<std::string> args;
  FlagSet::Outcome outcome;
  std::string message;  // the line before the summary; "" for none
  std::vector<std::string> set;  // options that end up true
};

class FlagParse : public testing::TestWithParam<ParseCase> {};

// On success nothing may be written to the stream; help prints the summary alone, and an error
// puts its message on the line before it.
TEST_P(FlagParse, GivesOutcomeMessageAndValues) {
  const ParseCase& c = GetParam();
  FlagSet set = ServiceFlags();
  std::ostringstream err;
  EXPECT_EQ(set.Parse(c.args, err), c.outcome);
  switch (c.outcome) {
    case FlagSet::Outcome::kParsed: EXPECT_EQ(err.str(), ""); break;
    case FlagSet::Outcome::kHelp: EXPECT_EQ(err.str(), kServiceSummary); break;
    case FlagSet::Outcome::kError: EXPECT_EQ(err.str(), c.message + "\n" + kServiceSummary); break;
  }
  // After help or an error the option values are not part of what is tested.
  if (c.outcome != FlagSet::Outcome::kParsed) return;
  for (const char* name : {"run", "install", "start", "stop", "uninstall"}) {
    // Checks all five options, so one that is set without being asked for fails as well.
    bool expected = std::find(c.set.begin(), c.set.end(), name) != c.set.end();
    EXPECT_EQ(set.Get(name), expected) << name;
  }
}

using O = FlagSet::Outcome;
// In "-run=T", "-run=0" the last value wins and no option stays true. After "run", "-" or
// "name.csv" the parser stops, so the undeclared "-x" behind the file name is no error. "--Run"
// fails because names are case-sensitive, and the message shows it with one dash.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlagParse,
    testing::Values(
        ParseCase{{"-run"}, O::kParsed, "", {"run"}},
        ParseCase{{"--run"}, O::kParsed, "", {"run"}},
        ParseCase{{"-run=false", "-install"}, O::kParsed, "", {"install"}},
        ParseCase{{"-run=T", "-run=0"}, O::kParsed, "", {}},
        ParseCase{{"-stop", "-start"}, O::kParsed, "", {"stop", "start"}},
        ParseCase{{"run"}, O::kParsed, "", {}},
        ParseCase{{"--", "-run"}, O::kParsed, "", {}},
        ParseCase{{"-", "-run"}, O::kParsed, "", {}},
        ParseCase{{"-install", "name.csv", "-x"}, O::kParsed, "", {"install"}},
        ParseCase{{}, O::kParsed, "", {}},
        ParseCase{{"-h"}, O::kHelp, "", {}},
        ParseCase{{"--help"}, O::kHelp, "", {}},
        ParseCase{{"-help"}, O::kHelp, "", {}},
        ParseCase{{"-run=yes"}, O::kError, "invalid boolean value \"yes\" for -run: parse error", {}},
        ParseCase{{"-run="}, O::kError, "invalid boolean value \"\" for -run: parse error", {}},
        ParseCase{{"-x"}, O::kError, "flag provided but not defined: -x", {}},
        ParseCase{{"-run", "--Run"}, O::kError, "flag provided but not defined: -Run", {}},
        ParseCase{{"---run"}, O::kError, "bad flag syntax: ---run", {}},
        ParseCase{{"-=run"}, O::kError, "bad flag syntax: -=run", {}},
        ParseCase{{"--=x"}, O::kError, "bad flag syntax: --=x", {}}));

// Options with a value: -name=value and -name value, the default when not
// given, and a missing value as an error.
TEST(FlagSet, TextOptionsTakeTheirValueEitherWayAndShowTheirDefault) {
  struct Case {
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    std::string stale;
    bool check;
    std::string message;
  };
  // "--stale=" gives an empty text and not the default "5m", since a value was given. In the last
  // case "-stale" ends the line and has nothing to take.
  const Case cases[] = {
      {{}, FlagSet::Outcome::kParsed, "5m", false, ""},
      {{"-check", "-stale=90s"}, FlagSet::Outcome::kParsed, "90s", true, ""},
      {{"-stale", "1h", "-check"}, FlagSet::Outcome::kParsed, "1h", true, ""},
      {{"--stale=", "-check"}, FlagSet::Outcome::kParsed, "", true, ""},
      {{"-check", "-stale"}, FlagSet::Outcome::kError, "", false, "flag needs an argument: -stale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    FlagSet set("status");
    set.Bool("check", "check");
    set.Text("stale", "5m", "older");
    std::ostringstream err;
    ASSERT_EQ(set.Parse(c.args, err), c.outcome);
    // The default in the summary stays "5m" even though cases set other values.
    const std::string summary =
        "Usage of status:\n  -check\n    \tcheck\n  -stale value\n    \tolder (default 5m)\n";
    // For the error case the stale and check fields are placeholders and are not compared.
    if (c.outcome == FlagSet::Outcome::kError) {
      EXPECT_EQ(err.str(), c.message + "\n" + summary);
      continue;
    }
    EXPECT_EQ(set.GetText("stale"), c.stale);
    EXPECT_EQ(set.Get("check"), c.check);
  }
}

}  // namespace
}  // namespace cli

namespace cli {
namespace {

// What follows the options is the command's own: file names, say, which
// may begin with a dash only after "--".
TEST(FlagSet, TheArgumentsAfterTheOptionsAreKeptInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> arguments;
  };
  // A file name ends the options, so "-json" after "a.csv" is kept as an argument. "--" itself is
  // dropped and lets "-odd.csv" through, while a lone "-" is kept.
  for (const Case& c : std::vector<Case>{
           {{}, {}},
           {{"-json"}, {}},
           {{"-json", "a.csv", "b.csv"}, {"a.csv", "b.csv"}},
           {{"a.csv", "-json"}, {"a.csv", "-json"}},
           {{"-json", "--", "-odd.csv"}, {"-odd.csv"}},
           {{"-", "x"}, {"-", "x"}},
       }) {
    FlagSet set("check");
    set.Bool("json", "print JSON");
    std::ostringstream err;
    // Stops the test at a parse failure and shows the parser's message, as the arguments would
    // mean nothing then.
    ASSERT_EQ(set.Parse(c.args, err), FlagSet::Outcome::kParsed) << err.str();
    EXPECT_EQ(set.Arguments(), c.arguments);
  }
}

}  // namespace
}  // namespace cli
