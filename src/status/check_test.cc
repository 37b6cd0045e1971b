/*
 * Tests the one-line verdict of the monitoring check: its code, its reasons and its performance
 * data. Most tests start from the same healthy state, change a few fields and pass a fixed time to
 * Check, so every age is exact. The text and the performance data are compared separately, split
 * at the first " | ".
 */
#include "status/check.h"

#include <gtest/gtest.h>

#include <functional>

namespace status {
namespace {

// Check takes the time as an argument, so the tests read no clock and an age is simply the number
// subtracted here.
constexpr Seconds kNow = 1'800'000'000;
// A healthy service a moment ago: idle, nothing waiting, nothing failed.
State Healthy() {
  State s;
  // Ten seconds lies well within the default limit of 300, yet past the limit of 5 that a later
  // test sets.
  s.written_at = kNow - 10;
  s.activity_since = kNow - 300;
  s.rows_written_today = 7;
  s.last_import_at = kNow - 120;
  s.last_import_file = "import/a.csv";
  return s;
}

// One row of the table: change is applied to a fresh healthy state, running is handed to Check as
// the service manager's answer, and line is the expected text without performance data.
struct CheckCase {
  const char* name;
  std::function<void(State&)> change;
  bool running;
  CheckCode code;
  std::string line;
};

// The text before the performance data.
std::string TextOf(const std::string& line) { return line.substr(0, line.find(" | ")); }

// A "|" in the text would begin the performance data, a line break a line
// of its own: a file name could set graphs and thresholds.
TEST(Check, TheTextPartHoldsNoBarAndNoLineBreak) {
  State s = Healthy();
  s.activity = Activity::kImporting;
  // Holds each kind of character the text must not pass on: a bar with a forged value behind it, a
  // line break, and an escape character that a terminal would obey.
  s.file = "import/x | 'rows_today'=99999;;;0 \n\x1b[2J.csv";
  s.row = 1;
  s.rows = 2;
  const CheckResult result = Check(s, true, kNow, Thresholds{});
  // The bar has become "/", while the line break and the escape character are spelled out. Had the
  // bar survived, TextOf would have cut the line right after "import/x".
  EXPECT_EQ(TextOf(result.line),
            "LUMEPORT OK - importing import/x / 'rows_today'=99999;;;0 \\n\\x1b[2J.csv, row 1 of "
            "2, 0 files waiting, 7 rows today");
  // First and last separator being the same means there is exactly one, the check's own.
  EXPECT_EQ(result.line.find(" | "), result.line.rfind(" | "));
  EXPECT_EQ(result.line.find('\n'), std::string::npos);
}

// Limits are tried on both sides: a state 300 seconds old is still OK, one of 301 is critical,
// though its age is rounded down to "5m".
TEST(Check, DecidesTheCodeAndSaysWhy) {
  const CheckCase cases[] = {
      {"idle", [](State&) {}, true, kCheckOk, "LUMEPORT OK - idle, 0 files waiting, 7 rows today"},
      {"importing",
       [](State& s) {
         s.activity = Activity::kImporting;
         s.file = "import/b.csv";
         s.row = 3;
         s.rows = 10;
         s.waiting = 1;
         // Twenty seconds of waiting is far below the limit of 900, so the file shows up in the
         // count but not as a reason.
         s.oldest_waiting_since = kNow - 20;
       },
       true, kCheckOk,
       "LUMEPORT OK - importing import/b.csv, row 3 of 10, 1 files waiting, 7 rows today"},
      {"service not running", [](State&) {}, false, kCheckCritical,
       "LUMEPORT CRITICAL - the service is not running, 0 files waiting, 7 rows today"},
      {"state just within 5 minutes", [](State& s) { s.written_at = kNow - 300; }, true, kCheckOk,
       "LUMEPORT OK - idle, 0 files waiting, 7 rows today"},
      {"state older than 5 minutes", [](State& s) { s.written_at = kNow - 301; }, true,
       kCheckCritical, "LUMEPORT CRITICAL - state is 5m old, 0 files waiting, 7 rows today"},
      {"a short outage",
       [](State& s) {
         // An outage is a warning from its start; only its length makes it critical.
         s.outages.push_back({OutageKind::kWatchedFolder, kNow - 60, "gone"});
       },
       true, kCheckWarning,
       "LUMEPORT WARNING - watched_folder outage for 1m, 0 files waiting, 7 rows today"},
      {"a log that cannot be written",
       [](State& s) {
         s.outages.push_back({OutageKind::kLog, kNow - 20, "cannot write the log file: full"});
       },
       true, kCheckWarning, "LUMEPORT WARNING - log outage for 20s, 0 files waiting, 7 rows today"},
      // The limits themselves are still within them: "longer than".
      {"an outage of exactly 15 minutes",
       [](State& s) {
         // 900 > 900 is false, so this outage stays a warning.
         s.outages.push_back({OutageKind::kErp, kNow - 15 * 60, "no ERP"});
       },
       true, kCheckWarning, "LUMEPORT WARNING - erp outage for 15m, 0 files waiting, 7 rows today"},
      {"a file waiting exactly 15 minutes",
       [](State& s) {
         s.waiting = 2;
         s.oldest_waiting_since = kNow - 15 * 60;
       },
       true, kCheckOk, "LUMEPORT OK - idle, 2 files waiting, 7 rows today"},
      {"a file waiting 15 minutes and a second",
       [](State& s) {
         s.waiting = 2;
         // 901 seconds passes the limit, but the text still says 15m because 901 / 60 drops the
         // remainder.
         s.oldest_waiting_since = kNow - 15 * 60 - 1;
       },
       true, kCheckWarning,
       "LUMEPORT WARNING - a file has waited 15m, 2 files waiting, 7 rows today"},
      {"an outage longer than 15 minutes",
       [](State& s) {
         s.outages.push_back({OutageKind::kErp, kNow - 15 * 60 - 1, "no ERP"});
       },
       true, kCheckCritical,
       "LUMEPORT CRITICAL - erp outage for 15m, 0 files waiting, 7 rows today"},
      {"a file waiting longer than 15 minutes",
       [](State& s) {
         s.waiting = 2;
         s.oldest_waiting_since = kNow - 16 * 60;
       },
       true, kCheckWarning,
       "LUMEPORT WARNING - a file has waited 16m, 2 files waiting, 7 rows today"},
      {"files in failed",
       [](State& s) {
         // The kinds of failure are added up: 1 set aside and 2 refused rows give "3 in failed".
         s.failed_set_aside = 1;
         s.failed_refused_rows = 2;
       },
       true, kCheckWarning, "LUMEPORT WARNING - 3 in failed, 0 files waiting, 7 rows today"},
      {"a file that is not imported",
       [](State& s) {
         s.ignored = 1;
         s.ignored_first = "PAKET-1.CSV";
       },
       true, kCheckWarning,
       "LUMEPORT WARNING - 1 file not imported (PAKET-1.CSV), 0 files waiting, 7 rows today"},
      {"files that are not imported",
       [](State& s) {
         // With more than one file only the first is named, and the "…" stands for the others.
         s.ignored = 3;
         s.ignored_first = "PAKET-1.CSV";
       },
       true, kCheckWarning,
       "LUMEPORT WARNING - 3 files not imported (PAKET-1.CSV, …), 0 files waiting, 7 rows today"},
      {"critical and warning reasons are all named, critical first",
       [](State& s) {
         // The state has only warnings; the stopped service supplies the critical reason. Warnings
         // keep the order in which Check tests them, so the outage comes before the failed row
         // although it is set second.
         s.failed_in_doubt = 1;
         s.outages.push_back({OutageKind::kMailServer, kNow - 30, "refused"});
       },
       false, kCheckCritical,
       "LUMEPORT CRITICAL - the service is not running, mail_server outage for 30s, 1 in failed, "
       "0 files waiting, 7 rows today"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so no change leaks into the next one.
    State s = Healthy();
    c.change(s);
    const CheckResult result = Check(s, c.running, kNow, Thresholds{});
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(TextOf(result.line), c.line);
  }
}

// Every limit the check judges has its value, with the limit as threshold:
// a monitoring system that evaluates the thresholds itself comes to the
// check's own answer.
TEST(Check, PerformanceDataCarryEveryLimit) {
  const std::pair<std::function<void(State&)>, std::string> cases[] = {
      {[](State&) {},
       "'waiting'=0;;;0 'oldest_waiting'=0s;900;;0 'failed'=0;0;;0 'ignored'=0;0;;0 "
       "'rows_today'=7;;;0 'last_import_age'=120s 'state_age'=10s;;300;0 'outage'=0s;0;900;0"},
      {[](State& s) {
         // Expected from these values: 16 * 60 gives an oldest_waiting of 960s, and the outage
         // value is the longer of 50 and 70 seconds, not their sum.
         s.waiting = 2;
         s.oldest_waiting_since = kNow - 16 * 60;
         s.failed_refused_rows = 1;
         s.ignored = 4;
         // Without any import there is no age to give, and "U" is the plugin convention's mark for
         // an unknown value; 0s would read as an import just now.
         s.last_import_at.reset();
         s.outages.push_back({OutageKind::kErp, kNow - 50, "no ERP"});
         s.outages.push_back({OutageKind::kWatchedFolder, kNow - 70, "gone"});
       },
       "'waiting'=2;;;0 'oldest_waiting'=960s;900;;0 'failed'=1;0;;0 'ignored'=4;0;;0 "
       "'rows_today'=7;;;0 'last_import_age'=U 'state_age'=10s;;300;0 'outage'=70s;0;900;0"},
  };
  for (const auto& [change, perf] : cases) {
    State s = Healthy();
    change(s);
    const std::string line = Check(s, true, kNow, Thresholds{}).line;
    // Skips the three characters of " | " and compares everything after them, so an additional
    // value would fail too.
    EXPECT_EQ(line.substr(line.find(" | ") + 3), perf) << line;
  }
  Thresholds t;
  t.waiting = std::chrono::seconds(60);
  t.stale = std::chrono::seconds(30);
  t.outage = std::chrono::seconds(120);
  const std::string line = Check(Healthy(), true, kNow, t).line;
  // Nothing waits, so the value is 0s, but the caller's limit must still be there for monitoring
  // to judge by.
  EXPECT_NE(line.find("'oldest_waiting'=0s;60;;0 "), std::string::npos) << line;
  EXPECT_NE(line.find("'state_age'=10s;;30;0 'outage'=0s;0;120;0"), std::string::npos) << line;
}

// Each age passes the caller's limit but none of the defaults: 10 over 5, 120 over 60 and 100 over
// 90 seconds. With the defaults only the outage would be named, as a warning.
TEST(Check, ThresholdsAreTheCallersOwn) {
  State s = Healthy();
  s.outages.push_back({OutageKind::kErp, kNow - 120, "no ERP"});
  s.waiting = 1;
  s.oldest_waiting_since = kNow - 100;
  Thresholds t;
  t.outage = std::chrono::seconds(60);
  t.waiting = std::chrono::seconds(90);
  t.stale = std::chrono::seconds(5);
  const CheckResult result = Check(s, true, kNow, t);
  EXPECT_EQ(result.code, kCheckCritical);
  // The stale state and the outage are critical and come before the waiting file, a warning. Its
  // 100 seconds read as 1m.
  EXPECT_NE(result.line.find("state is 10s old, erp outage for 2m, a file has waited 1m"),
            std::string::npos)
      << result.line;
}

TEST(Check, NoStateIsUnknownWithoutPerformanceData) {
  const CheckResult result = CheckWithoutState("no state in C:\\x yet");
  EXPECT_EQ(result.code, kCheckUnknown);
  // Compares the whole line, so a trailing " | " with nothing behind it would fail.
  EXPECT_EQ(result.line, "LUMEPORT UNKNOWN - no state in C:\\x yet");
}

// Pairs around each change of unit. Ages are cut, not rounded, so 3599 is "59m"; a second unit of
// zero is left out, so 3600 is "1h" and 3660 "1h 1m". A negative age, as after a clock set back,
// reads "0s".
TEST(Check, AgesReadAsAnOperatorWouldSayThem) {
  const std::pair<Seconds, const char*> cases[] = {
      {-5, "0s"},   {0, "0s"},       {59, "59s"},        {60, "1m"},    {3599, "59m"},
      {3600, "1h"}, {3660, "1h 1m"}, {86399, "23h 59m"}, {86400, "1d"}, {90000, "1d 1h"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(AgeText(seconds), text) << seconds;
}

}  // namespace
}  // namespace status
