#include "status/keeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace status {
namespace {

using namespace std::chrono_literals;

// A keeper on a clock the test moves, writing into a list.
struct Fixture {
  util::TimePoint now = util::TimePoint(std::chrono::seconds(1'800'000'000));
  std::string date = "2027-01-02";
  std::mutex mu;
  std::vector<State> written;
  Keeper keeper;

  void Start(std::chrono::milliseconds heartbeat = 1h, std::optional<State> earlier = {}) {
    Keeper::Seams seams;
    seams.now = [this] { return now; };
    seams.local_date = [this](util::TimePoint) {
      std::lock_guard lock(mu);
      return date;
    };
    seams.write = [this](const State& s) {
      std::lock_guard lock(mu);
      written.push_back(s);
      return Status::Ok();
    };
    seams.heartbeat = heartbeat;
    seams.min_gap = 1ms;
    seams.pid = 42;
    keeper.Start(std::move(seams), std::move(earlier));
  }
  // As `single -run` keeps it: written once, at the end.
  void BeginSingleRun(std::optional<State> earlier) {
    Keeper::Seams seams;
    seams.now = [this] { return now; };
    keeper.Begin(std::move(seams), std::move(earlier), kKeptBySingleRun);
  }
  // Midnight, while the keeper's thread may look at the date.
  void SetDate(std::string d) {
    std::lock_guard lock(mu);
    date = std::move(d);
  }
  std::size_t Writes() {
    std::lock_guard lock(mu);
    return written.size();
  }
};

importer::FileProgress Progress(const char* file, std::size_t rows, std::size_t done,
                                std::size_t refused, bool ended = false) {
  return importer::FileProgress{file, rows, done, refused, ended};
}

TEST(Keeper, CountsTheRowsOfThisRunOnlyAndShowsTheRowInFlight) {
  Fixture f;
  f.Start();
  // Resumed: 4 of 10 rows were finished by an earlier pass.
  f.keeper.Progress(Progress("import/a.csv", 10, 4, 1));
  State s = f.keeper.Snapshot();
  EXPECT_EQ(s.activity, Activity::kImporting);
  EXPECT_EQ(s.file, "import/a.csv");
  EXPECT_EQ(s.row, 5u);
  EXPECT_EQ(s.rows, 10u);
  EXPECT_EQ(s.rows_written_today, 0u);
  f.keeper.Progress(Progress("import/a.csv", 10, 6, 1));
  f.keeper.Progress(Progress("import/a.csv", 10, 7, 2));
  f.keeper.Progress(Progress("import/a.csv", 10, 10, 2, /*ended=*/true));
  s = f.keeper.Snapshot();
  EXPECT_EQ(s.rows_written_today, 5u);
  EXPECT_EQ(s.rows_refused_today, 1u);
  EXPECT_EQ(s.activity, Activity::kIdle);
  EXPECT_EQ(s.file, "");
  // A second file counts from its own beginning.
  f.keeper.Progress(Progress("import/b.csv", 2, 0, 0));
  f.keeper.Progress(Progress("import/b.csv", 2, 2, 0, true));
  importer::PassResult pass;
  pass.files_archived = 2;
  pass.last_archived = "import/b.csv";
  pass.rows_failed = 1;
  f.keeper.PassEnded(pass);
  s = f.keeper.Snapshot();
  EXPECT_EQ(s.rows_written_today, 7u);
  EXPECT_EQ(s.last_pass_outcome, "incomplete");
  EXPECT_EQ(s.last_import_file, "import/b.csv");
  EXPECT_EQ(s.last_import_at, ToSeconds(f.now));
}

TEST(Keeper, PassOutcomes) {
  const std::pair<std::function<void(importer::PassResult&)>, const char*> cases[] = {
      {[](importer::PassResult&) {}, "clean"},
      {[](importer::PassResult& p) { p.busy = true; }, "busy"},
      {[](importer::PassResult& p) { p.blocked = true; }, "blocked"},
      {[](importer::PassResult& p) { p.refused = true; }, "refused"},
      {[](importer::PassResult& p) { p.interrupted = true; }, "stopped"},
      {[](importer::PassResult& p) { p.files_set_aside = 1; }, "incomplete"},
  };
  for (const auto& [change, outcome] : cases) {
    Fixture f;
    importer::PassResult pass;
    change(pass);
    f.keeper.PassEnded(pass);
    const State s = f.keeper.Snapshot();
    EXPECT_EQ(s.last_pass_outcome, outcome);
    // A pass without an archived file leaves the last import as it was.
    EXPECT_FALSE(s.last_import_at.has_value());
  }
}

TEST(Keeper, CountsOfTheDayBeginAgainAtMidnightAndSurviveARestart) {
  State earlier;
  earlier.today = "2027-01-02";
  earlier.rows_written_today = 30;
  earlier.last_import_file = "import/old.csv";
  earlier.last_import_at = 1'799'000'000;
  earlier.last_error = "cannot import";
  earlier.last_error_at = 1'799'000'001;
  Fixture f;
  f.Start(1h, earlier);
  State s = f.keeper.Snapshot();
  EXPECT_EQ(s.rows_written_today, 30u);
  EXPECT_EQ(s.last_import_file, "import/old.csv");
  EXPECT_EQ(s.last_error, "cannot import");
  EXPECT_EQ(s.pid, 42);
  // The next day, even before any row.
  f.SetDate("2027-01-03");
  s = f.keeper.Snapshot();
  EXPECT_EQ(s.today, "2027-01-03");
  EXPECT_EQ(s.rows_written_today, 0u);
  f.keeper.Progress(Progress("import/a.csv", 1, 0, 0));
  f.keeper.Progress(Progress("import/a.csv", 1, 1, 0, true));
  EXPECT_EQ(f.keeper.Snapshot().rows_written_today, 1u);
  EXPECT_EQ(f.keeper.Snapshot().last_import_file, "import/old.csv");
}

TEST(Keeper, OutagesKeepTheirBeginningAndTheErpOneIsWhatTheServiceDoes) {
  Fixture f;
  const util::TimePoint began = f.now;
  f.keeper.OutageBegan(OutageKind::kErp, began, "cannot open the ERP\nsecond line");
  f.now += 10min;
  f.keeper.OutageBegan(OutageKind::kErp, f.now, "still down");
  f.keeper.OutageBegan(OutageKind::kMailServer, f.now, "connection refused");
  State s = f.keeper.Snapshot();
  ASSERT_EQ(s.outages.size(), 2u);
  EXPECT_EQ(s.outages[0].kind, OutageKind::kErp);
  EXPECT_EQ(s.outages[0].since, ToSeconds(began));
  EXPECT_EQ(s.outages[0].message, "still down");
  EXPECT_EQ(s.activity, Activity::kWaitingForErp);
  EXPECT_EQ(s.activity_since, ToSeconds(began));
  // Neither a file that ends at the ERP's row nor the pass makes it idle.
  f.keeper.Progress(Progress("import/a.csv", 3, 1, 0));
  EXPECT_EQ(f.keeper.Snapshot().activity, Activity::kImporting);
  f.keeper.Progress(Progress("import/a.csv", 3, 1, 0, /*ended=*/true));
  f.keeper.PassEnded(importer::PassResult{});
  s = f.keeper.Snapshot();
  EXPECT_EQ(s.activity, Activity::kWaitingForErp);
  EXPECT_EQ(s.activity_since, ToSeconds(began));
  f.keeper.OutageEnded(OutageKind::kErp);
  f.keeper.OutageEnded(OutageKind::kWatchedFolder);  // none: nothing happens
  s = f.keeper.Snapshot();
  ASSERT_EQ(s.outages.size(), 1u);
  EXPECT_EQ(s.outages[0].kind, OutageKind::kMailServer);
  EXPECT_EQ(s.activity, Activity::kIdle);
}

// The log turns unwritable with the process's first line, before the
// keeper begins; a line that reaches it again ends the outage. A run
// without a heartbeat carries the beginning of one that goes on, never one
// that is over.
TEST(Keeper, ALogThatCannotBeWrittenIsAnOutageUntilALineReachesItAgain) {
  const std::string told =
      "cannot write the log file: No space left on device; no row is imported until it can be "
      "written";
  struct Case {
    const char* name;
    bool single_run;
    bool earlier_outage;  // the state before this run shows one since an hour
    bool still_unwritable;
    std::optional<std::int64_t> since_hours_ago;  // of the outage shown; none: no outage
  };
  const Case cases[] = {
      {"service, first outage", false, false, true, 0},
      {"service, after one an earlier service left", false, true, true, 0},
      {"single -run, first outage", true, false, true, 0},
      {"single -run, the outage goes on", true, true, true, 1},
      {"single -run, the outage is over", true, true, false, std::nullopt},
      {"service, the log is fine", false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::optional<State> earlier;
    if (c.earlier_outage) {
      earlier.emplace();
      earlier->outages.push_back(
          Outage{OutageKind::kLog, ToSeconds(f.now - 1h), "cannot write the log file: old"});
    }
    if (c.still_unwritable) f.keeper.OutageBegan(OutageKind::kLog, f.now, told + "\nsecond");
    if (c.single_run) {
      f.BeginSingleRun(earlier);
    } else {
      f.Start(1h, earlier);
    }
    State s = f.keeper.Snapshot();
    if (!c.since_hours_ago) {
      EXPECT_TRUE(s.outages.empty());
      continue;
    }
    ASSERT_EQ(s.outages.size(), 1u);
    EXPECT_EQ(s.outages[0].kind, OutageKind::kLog);
    EXPECT_EQ(s.outages[0].since, ToSeconds(f.now - std::chrono::hours(*c.since_hours_ago)));
    EXPECT_EQ(s.outages[0].message, told);
    // It stops rows, not the pass: a pass that ends leaves it; the import
    // neither waits for the ERP nor counts as one.
    f.keeper.PassEnded(importer::PassResult{});
    s = f.keeper.Snapshot();
    ASSERT_EQ(s.outages.size(), 1u);
    EXPECT_EQ(s.activity, Activity::kIdle);
    EXPECT_NE(ToJson(s).find(R"({"kind":"log",)"), std::string::npos) << ToJson(s);
    f.keeper.OutageEnded(OutageKind::kLog);
    EXPECT_TRUE(f.keeper.Snapshot().outages.empty());
  }
}

TEST(Keeper, TheLastErrorIsItsFirstLine) {
  Fixture f;
  f.keeper.ErrorLogged(f.now, "row 3 refused\nstack");
  const State s = f.keeper.Snapshot();
  EXPECT_EQ(s.last_error, "row 3 refused");
  EXPECT_EQ(s.last_error_at, ToSeconds(f.now));
}

// What a terminal or monitoring would obey stays a text: an escape sequence
// from a refused row's order in the last error, an outage's message and the
// file in flight, as the log writes them.
TEST(Keeper, KeepsControlCharactersAsTheLogWritesThem) {
  Fixture f;
  f.keeper.ErrorLogged(f.now, "order A\x1b[2J refused\nINFO forged");
  f.keeper.OutageBegan(OutageKind::kErp, f.now, "tool said \x1b]0;owned\x07");
  f.keeper.Progress({.file = "import/\x1b[31mred.csv", .rows = 2});
  const State s = f.keeper.Snapshot();
  EXPECT_EQ(s.last_error, "order A\\x1b[2J refused");
  EXPECT_EQ(s.outages[0].message, "tool said \\x1b]0;owned\\x07");
  EXPECT_EQ(s.file, "import/\\x1b[31mred.csv");
}

TEST(Keeper, WritesOnChangeAndAgainAfterEachHeartbeatWithoutOne) {
  Fixture f;
  // Before Start nothing is written.
  f.keeper.ErrorLogged(f.now, "early");
  f.Start(20ms);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (f.Writes() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GE(f.Writes(), 4u);
  {
    std::lock_guard lock(f.mu);
    EXPECT_EQ(f.written.front().last_error, "early");
  }
  f.keeper.Stop();
  const std::size_t after_stop = f.Writes();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(f.Writes(), after_stop);
}

}  // namespace
}  // namespace status
