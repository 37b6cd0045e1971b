#pragma once
// The countdowns of the watcher: one per path that has had a create or write
// event and has not been imported since, kept in order of their deadlines so
// that neither an event nor a pass walks the others. Time comes in as an
// argument, so that tests drive it without a clock. Not locked: the watcher
// holds its mutex around every call.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/folder_watch.h"

namespace watcher {

using SteadyClock = std::chrono::steady_clock;

class SettleTable {
 public:
  // A deadline is the last accepted event plus `quiet`, rounded up to a
  // multiple of `grain` (when it is not zero), so that the countdowns of
  // files that arrive a moment apart run out together and share one pass.
  SettleTable(SteadyClock::duration quiet, SteadyClock::duration grain);
  SettleTable(const SettleTable&) = delete;
  SettleTable& operator=(const SettleTable&) = delete;

  // Starts or restarts the countdown of `event.path`. True when a countdown
  // began that was not running: the earliest deadline may now be earlier.
  bool Accept(const platform::FolderEvent& event, SteadyClock::time_point now);

  // The countdowns whose deadline is at or before `now`, in the order of
  // their deadlines: the event that created each, to be logged. They belong
  // to the pass that follows until PassEnded.
  std::vector<platform::FolderEvent> RunOut(SteadyClock::time_point now);

  // The pass is over: its paths are forgotten, except those with an event
  // during the pass, which count down again.
  void PassEnded();

  // The earliest deadline of a countdown that is running.
  std::optional<SteadyClock::time_point> NextDeadline() const;

  // Whether a file of this name (the last part of a path) counts down.
  bool Counting(const std::string& name) const;

  std::size_t size() const { return timers_.size(); }

 private:
  struct Timer;
  // A map, not a hash table: its iterators, kept in deadlines_ and in_pass_,
  // stay valid while others are inserted.
  using Timers = std::map<std::string, Timer>;
  using Deadlines = std::multimap<SteadyClock::time_point, Timers::iterator>;
  struct Timer {
    platform::FolderEvent event;                  // the event that created it
    std::string name;                             // the path's last part
    std::optional<Deadlines::iterator> deadline;  // absent once run out
    std::uint64_t restarts = 0;                   // accepted events so far
  };

  SteadyClock::time_point DeadlineFrom(SteadyClock::time_point now) const;
  void StopCounting(Timer& timer);

  SteadyClock::duration quiet_;
  SteadyClock::duration grain_;
  Timers timers_;  // the watcher's `timers`
  Deadlines deadlines_;
  std::unordered_map<std::string, std::size_t> counting_names_;
  // Run out and in the pass: the path and its restarts when it ran out.
  std::vector<std::pair<Timers::iterator, std::uint64_t>> in_pass_;
};

}  // namespace watcher
