#include "runner/answer_watch.h"

#include <fmt/format.h>

#include <utility>

namespace runner {

AnswerWatch::AnswerWatch(std::function<void()> give_up) : give_up_(std::move(give_up)) {}

AnswerWatch::~AnswerWatch() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void AnswerWatch::Arm(AnswerLimits limits) {
  if (!give_up_) limits.give_up_after = std::chrono::milliseconds::zero();
  // Nothing to watch: no thread for it either.
  if (limits.slow_after.count() <= 0 && limits.give_up_after.count() <= 0) return;
  {
    std::lock_guard lock(mu_);
    limits_ = std::move(limits);
    armed_at_ = std::chrono::steady_clock::now();
    slow_told_ = false;
    gave_up_ = false;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_all();
}

bool AnswerWatch::Disarm() {
  std::lock_guard lock(mu_);
  armed_at_.reset();
  limits_.on_slow = nullptr;
  return std::exchange(gave_up_, false);
}

// The callbacks run under the lock: Disarm, and with it the end of the row
// whose values they use, waits for them.
void AnswerWatch::Run() {
  std::unique_lock lock(mu_);
  while (!quit_) {
    if (!armed_at_ || gave_up_) {
      wake_.wait(lock);
      continue;
    }
    const auto at = *armed_at_;
    const auto now = std::chrono::steady_clock::now();
    const bool slow_due = limits_.slow_after.count() > 0 && !slow_told_;
    const bool give_up_due = limits_.give_up_after.count() > 0;
    // Slow before given up, also when this thread wakes after both were
    // due (a busy machine): the row's wait is told before its end.
    if (slow_due && now >= at + limits_.slow_after) {
      slow_told_ = true;
      if (limits_.on_slow) {
        limits_.on_slow(std::chrono::duration_cast<std::chrono::milliseconds>(now - at));
      }
      continue;
    }
    if (give_up_due && now >= at + limits_.give_up_after) {
      gave_up_ = true;
      give_up_();
      continue;
    }
    std::optional<std::chrono::steady_clock::time_point> next;
    if (slow_due) next = at + limits_.slow_after;
    if (give_up_due && (!next || at + limits_.give_up_after < *next)) {
      next = at + limits_.give_up_after;
    }
    if (next) {
      // Woken early by a new row or the end: the loop looks again.
      wake_.wait_until(lock, *next);
    } else {
      wake_.wait(lock);
    }
  }
}

std::string WaitText(std::chrono::milliseconds wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  if (seconds >= 60 && seconds % 60 == 0) {
    const auto minutes = seconds / 60;
    return fmt::format("{} minute{}", minutes, minutes == 1 ? "" : "s");
  }
  return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
}

}  // namespace runner
