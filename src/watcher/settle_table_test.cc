// The countdowns and the passes they lead to, driven by given times: arrival
// patterns as a table, each run through a simulated pass task that behaves
// as the watcher's (wait for the earliest deadline, take what ran out, ask
// once which files still count down, serve the others).

#include "watcher/settle_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace watcher {
namespace {

using namespace std::chrono_literals;
using platform::FolderEvent;

constexpr auto kQuiet = 5s;
constexpr auto kGrain = 1s;

SteadyClock::time_point At(SteadyClock::duration d) { return SteadyClock::time_point(d); }

struct Arrival {
  SteadyClock::duration at;
  std::string name;
  unsigned ops = FolderEvent::kWrite;
};

struct Outcome {
  std::vector<std::vector<std::string>> passes;  // the files each pass served
};

// Runs `arrivals` (sorted by time) through a table; a pass takes `pass_time`
// and serves every present file that does not count down. A file is present
// from its first event until a pass serves it.
Outcome Simulate(const std::vector<Arrival>& arrivals, SteadyClock::duration pass_time) {
  SettleTable table(kQuiet, kGrain);
  Outcome out;
  std::vector<std::string> present;  // in order of arrival, as a listing
  std::size_t next = 0;
  SteadyClock::time_point now = At(0s);
  auto deliver_until = [&](SteadyClock::time_point t) {
    for (; next < arrivals.size() && At(arrivals[next].at) <= t; ++next) {
      const Arrival& a = arrivals[next];
      if (std::find(present.begin(), present.end(), a.name) == present.end()) {
        present.push_back(a.name);
      }
      table.Accept({"in/" + a.name, a.ops}, At(a.at));
    }
  };
  for (;;) {
    auto deadline = table.NextDeadline();
    if (!deadline) {
      if (next == arrivals.size()) break;
      now = At(arrivals[next].at);
      deliver_until(now);
      continue;
    }
    // Events before the deadline arrive while the pass task waits.
    if (next < arrivals.size() && At(arrivals[next].at) < *deadline) {
      now = std::max(now, At(arrivals[next].at));
      deliver_until(now);
      continue;
    }
    now = std::max(now, *deadline);
    deliver_until(now);
    if (table.RunOut(now).empty()) continue;
    std::vector<std::string> served;
    std::vector<std::string> kept;
    for (const std::string& name : present) {
      (table.Counting(name) ? kept : served).push_back(name);
    }
    present = kept;
    out.passes.push_back(served);
    now += pass_time;
    deliver_until(now);
    table.PassEnded();
  }
  EXPECT_EQ(table.size(), 0u);
  return out;
}

struct Pattern {
  const char* what;
  std::vector<Arrival> arrivals;
  SteadyClock::duration pass_time;
  std::size_t passes;
  std::vector<std::string> order;  // every file once, in the order imported
};

std::vector<Arrival> Steady(int count, SteadyClock::duration every, const char* prefix) {
  std::vector<Arrival> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({i * every, prefix + std::to_string(1000 + i), FolderEvent::kCreate});
  }
  return out;
}

std::vector<std::string> Names(const std::vector<Arrival>& arrivals) {
  std::vector<std::string> names;
  for (const Arrival& a : arrivals) {
    if (std::find(names.begin(), names.end(), a.name) == names.end()) names.push_back(a.name);
  }
  return names;
}

std::vector<Arrival> OneStillWritten() {
  std::vector<Arrival> out = {{0s, "slow", FolderEvent::kCreate}};
  for (int i = 0; i < 5; ++i) out.push_back({100ms * i + 10ms, "fast" + std::to_string(i)});
  for (int i = 1; i <= 12; ++i) out.push_back({i * 1s, "slow"});
  return out;
}

TEST(SettleTable, ArrivalPatternsGiveTheirPassesInOrder) {
  const auto burst = Steady(1000, 0ms, "b");
  const auto steady = Steady(1000, 10ms, "s");  // 100 a second for 10 s
  const auto slow = OneStillWritten();
  const std::vector<Pattern> patterns = {
      {"a burst: one pass", burst, 200ms, 1, Names(burst)},
      // Files settling within one grain share a pass: 10 s of files give
      // one pass per second (the first file's deadline is a grain of its
      // own), not one per file.
      {"a steady 100/s", steady, 50ms, 11, Names(steady)},
      // Deadlines that pass during a pass are served together after it.
      {"a steady 100/s with passes longer than a grain", steady, 1500ms, 8, Names(steady)},
      // The file still written is left by the pass of the others and gets
      // one of its own after its last write.
      {"one file still written among settled ones",
       slow,
       10ms,
       2,
       {"fast0", "fast1", "fast2", "fast3", "fast4", "slow"}},
  };
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.what);
    Outcome out = Simulate(p.arrivals, p.pass_time);
    std::vector<std::string> order;
    for (const auto& pass : out.passes) order.insert(order.end(), pass.begin(), pass.end());
    EXPECT_EQ(out.passes.size(), p.passes);
    EXPECT_EQ(order, p.order);
  }
}

TEST(SettleTable, ADeadlineIsTheQuietTimeAfterTheLastEventRoundedUpToTheGrain) {
  SettleTable table(kQuiet, kGrain);
  EXPECT_TRUE(table.Accept({"in/a", FolderEvent::kCreate}, At(200ms)));
  EXPECT_EQ(table.NextDeadline(), At(6s));
  EXPECT_FALSE(table.Accept({"in/a", FolderEvent::kWrite}, At(1500ms)));
  EXPECT_EQ(table.NextDeadline(), At(7s));
  EXPECT_TRUE(table.RunOut(At(6999ms)).empty());
  EXPECT_TRUE(table.Counting("a"));
  EXPECT_FALSE(table.Counting("b"));
  // The event that created the countdown is the one logged.
  auto out = table.RunOut(At(7s));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ops, FolderEvent::kCreate);
  EXPECT_FALSE(table.Counting("a"));
  table.PassEnded();
  EXPECT_EQ(table.size(), 0u);
  // Without a grain, the deadline is exact.
  SettleTable exact(kQuiet, SteadyClock::duration::zero());
  exact.Accept({"in/a", FolderEvent::kCreate}, At(200ms));
  EXPECT_EQ(exact.NextDeadline(), At(5200ms));
}

TEST(SettleTable, AnEventDuringThePassCountsDownAgainAndStays) {
  SettleTable table(kQuiet, kGrain);
  table.Accept({"in/a", FolderEvent::kCreate}, At(0s));
  table.Accept({"in/b", FolderEvent::kCreate}, At(0s));
  ASSERT_EQ(table.RunOut(At(5s)).size(), 2u);
  // A new countdown of a path in the pass is a new deadline to wait for.
  EXPECT_TRUE(table.Accept({"in/a", FolderEvent::kWrite}, At(5500ms)));
  EXPECT_TRUE(table.Counting("a"));
  table.PassEnded();
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.NextDeadline(), At(11s));
  auto out = table.RunOut(At(11s));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ops, FolderEvent::kCreate) << "still the event that created it";
}

// The two paths of one name (the folder as given and as cleaned) count as
// one name until both have run out.
TEST(SettleTable, ANameCountsDownWhileAnyOfItsPathsDoes) {
  SettleTable table(kQuiet, SteadyClock::duration::zero());
  table.Accept({"in/a", FolderEvent::kCreate}, At(0s));
  table.Accept({"./in/a", FolderEvent::kCreate}, At(2s));
  table.RunOut(At(5s));
  EXPECT_TRUE(table.Counting("a"));
  table.RunOut(At(7s));
  EXPECT_FALSE(table.Counting("a"));
}

}  // namespace
}  // namespace watcher
