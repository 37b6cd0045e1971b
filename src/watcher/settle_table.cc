/*
 * Holds back folder events until their path has been quiet for a while. Accept starts or restarts
 * a path's timer, RunOut hands over the events whose deadline has passed, and PassEnded forgets
 * those that saw no new event meanwhile. timers_, deadlines_ and counting_names_ must change
 * together: a timer with a deadline has one entry in deadlines_ and is counted once under its file
 * name.
 */
#include "watcher/settle_table.h"

#include "platform/path_text.h"

namespace watcher {

SettleTable::SettleTable(SteadyClock::duration quiet, SteadyClock::duration grain)
    : quiet_(quiet), grain_(grain) {}

SteadyClock::time_point SettleTable::DeadlineFrom(SteadyClock::time_point now) const {
  const SteadyClock::duration at = (now + quiet_).time_since_epoch();
  if (grain_ <= SteadyClock::duration::zero()) return SteadyClock::time_point(at);
  // Rounds up to a whole grain, so that deadlines close together coincide: with a grain of 100,
  // 1230 becomes 1300 and 1300 stays.
  const auto grains = (at + grain_ - SteadyClock::duration(1)) / grain_;
  return SteadyClock::time_point(grains * grain_);
}

void SettleTable::StopCounting(Timer& timer) {
  if (!timer.deadline) return;
  deadlines_.erase(*timer.deadline);
  timer.deadline.reset();
  auto named = counting_names_.find(timer.name);
  // Paths in different folders can share a file name, so the name goes only with its last counting
  // timer.
  if (named != counting_names_.end() && --named->second == 0) counting_names_.erase(named);
}

bool SettleTable::Accept(const platform::FolderEvent& event, SteadyClock::time_point now) {
  auto [it, created] = timers_.try_emplace(event.path);
  Timer& timer = it->second;
  if (created) {
    timer.event = event;
    timer.name = platform::PathText(platform::PathFromText(event.path).filename());
  }
  const bool began = !timer.deadline;
  if (timer.deadline) {
    deadlines_.erase(*timer.deadline);
  } else {
    ++counting_names_[timer.name];
  }
  timer.deadline = deadlines_.emplace(DeadlineFrom(now), it);
  timer.restarts += 1;
  return began;
}

std::vector<platform::FolderEvent> SettleTable::RunOut(SteadyClock::time_point now) {
  std::vector<platform::FolderEvent> events;
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    const Timers::iterator it = deadlines_.begin()->second;
    StopCounting(it->second);
    events.push_back(it->second.event);
    // Remembers the restart count at hand-over. An Accept during the pass raises it, and PassEnded
    // then keeps the timer.
    in_pass_.emplace_back(it, it->second.restarts);
  }
  return events;
}

void SettleTable::PassEnded() {
  for (const auto& [it, restarts] : in_pass_) {
    if (it->second.restarts == restarts) timers_.erase(it);
  }
  in_pass_.clear();
}

std::optional<SteadyClock::time_point> SettleTable::NextDeadline() const {
  if (deadlines_.empty()) return std::nullopt;
  return deadlines_.begin()->first;
}

bool SettleTable::Counting(const std::string& name) const {
  return counting_names_.find(name) != counting_names_.end();
}

}  // namespace watcher
