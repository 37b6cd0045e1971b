/*
 * Checks the colour decision against a table of made-up environments, arguments and consoles, and
 * the styling against exact escape sequences. The decision tests feed Decide through lambdas over
 * one Case, so the real process environment and console play no part. The styling test does touch
 * shared state, the flag behind SetEnabled.
 */
#include "util/color.h"

#include <map>

#include <gtest/gtest.h>

namespace color {
namespace {

struct Case {
  // Found by GoogleTest through argument-dependent lookup, so a failing case prints its name
  // instead of its raw bytes.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
  // Also becomes the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  std::map<std::string, std::string> env;
  std::vector<std::string> args;
  bool console;
  bool escape_ok;
  bool expected;
};

class ColorDecision : public testing::TestWithParam<Case> {};

TEST_P(ColorDecision, FollowsEnvironmentArgumentsAndConsole) {
  const Case& c = GetParam();
  Inputs in;
  in.env = [&](const std::string& name) -> std::optional<std::string> {
    auto it = c.env.find(name);
    // A missing name gives nullopt while a stored "" stays a value; the cases with an empty
    // NO_COLOR or FORCE_COLOR depend on that difference.
    if (it == c.env.end()) return std::nullopt;
    return it->second;
  };
  in.args = c.args;
  // Decide skips the first argument as the program, so without this entry a case's first flag
  // would be ignored.
  in.args.insert(in.args.begin(), "lumeport");
  in.stdout_is_console = [&] { return c.console; };
  in.enable_escape_processing = [&] { return c.escape_ok; };
  EXPECT_EQ(Decide(in), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ColorDecision,
    testing::Values(
        Case{"console", {}, {}, true, true, true},
        Case{"pipe", {}, {}, false, false, false},
        Case{"console_refusing_escapes", {}, {}, true, false, false},
        Case{"force_empty_on_pipe_stays_off_where_escapes_fail", {{"FORCE_COLOR", ""}}, {}, false, false, false},
        Case{"force_true_console", {{"FORCE_COLOR", "true"}}, {}, true, true, true},
        Case{"force_false", {{"FORCE_COLOR", "false"}}, {}, true, true, false},
        Case{"force_zero", {{"FORCE_COLOR", "0"}}, {}, true, true, false},
        Case{"force_negative", {{"FORCE_COLOR", "-3"}}, {}, true, true, false},
        Case{"force_out_of_range_falls_to_no_color", {{"FORCE_COLOR", "300"}, {"NO_COLOR", "1"}}, {}, true, true, false},
        Case{"force_wins_over_no_color", {{"FORCE_COLOR", "1"}, {"NO_COLOR", ""}}, {}, true, true, true},
        Case{"no_color", {{"NO_COLOR", ""}}, {}, true, true, false},
        Case{"no_color_argument", {}, {"--no-color"}, true, true, false},
        Case{"color_never", {}, {"--color=never"}, true, true, false},
        Case{"argument_after_double_dash_ignored", {}, {"--", "--no-color"}, true, true, true},
        Case{"env_beats_arguments", {{"FORCE_COLOR", "true"}}, {"--no-color"}, true, true, true},
        Case{"truecolor_on_pipe", {}, {"--color=16m"}, false, false, true},
        Case{"truecolor_after_no_color", {}, {"--no-color", "--color=256"}, false, false, false},
        Case{"dumb_terminal", {{"TERM", "dumb"}}, {}, true, true, false},
        Case{"dumb_terminal_forced", {{"TERM", "dumb"}}, {"--color"}, true, true, true}),
    [](const auto& info) { return info.param.name; });

TEST(Styling, ClosesAndReopensAroundLineBreaks) {
  SetEnabled(true);
  EXPECT_EQ(Bold(""), "");
  EXPECT_EQ(Bold("a\nb\r\nc"), "\x1b[1ma\x1b[22m\n\x1b[1mb\x1b[22m\r\n\x1b[1mc\x1b[22m");
  // Shows that texts pass through untouched when colour is off, and leaves the process-wide flag
  // at its initial value for other tests.
  SetEnabled(false);
  EXPECT_EQ(Bold("a\nb"), "a\nb");
  EXPECT_EQ(FatalHighlight("x"), "x");
}

}  // namespace
}  // namespace color
