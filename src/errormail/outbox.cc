/*
 * Collects reported errors into batches and passes each batch to a delivery function on one
 * background thread. Callers add to pending_ under mu_ and wake Run, which swaps the batch out,
 * delivers it unlocked, then raises settled_ and signals done_. Flush compares settled_ with
 * added_ to learn whether its errors are dealt with.
 */
#include "errormail/outbox.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/signals.h"

namespace errormail {

Outbox::Outbox(Deliver deliver, std::chrono::milliseconds window,
               std::chrono::milliseconds first_wait)
    : deliver_(std::move(deliver)), window_(window), first_wait_(first_wait) {}

Outbox::~Outbox() {
  {
    // Set under mu_ so that Run cannot miss it between testing stop_ and going to sleep; a
    // delivery under way is finished before the join returns.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Outbox::Add(ReportedError error, FailureReport report) {
  std::unique_lock lock(mu_);
  ++added_;
  if (pending_.empty()) {
    pending_report_ = std::move(report);
    const auto now = std::chrono::steady_clock::now();
    // While a mail is out or its window runs, quiet_from_ already sets the delay.
    if (!sending_ && now >= quiet_from_) gathered_at_ = now + first_wait_;
  }
  pending_.Add(std::move(error));
  if (thread_.joinable()) {
    wake_.notify_one();
    return;
  }
  try {
    thread_ = std::thread(&Outbox::Run, this);
    return;
  } catch (const std::system_error&) {
    // No thread to be had: send on the reporting thread, as a last resort,
    // rather than let the error go unmailed.
  }
  GatheredErrors errors = std::exchange(pending_, {});
  FailureReport failed = std::exchange(pending_report_, {});
  settled_ = added_;
  lock.unlock();
  Status sent = deliver_(errors);
  if (!sent.ok() && failed) failed(sent.error());
}

GatheredErrors Outbox::TakePending() {
  std::lock_guard lock(mu_);
  pending_report_ = {};
  GatheredErrors taken = std::exchange(pending_, {});
  // During a delivery Run still owns settled_.
  if (!sending_) settled_ = added_;
  done_.notify_all();
  return taken;
}

void Outbox::AwaitSending() {
  std::unique_lock lock(mu_);
  done_.wait(lock, [&] { return !sending_; });
}

void Outbox::Flush() {
  std::unique_lock lock(mu_);
  const std::uint64_t target = added_;
  if (settled_ >= target) return;
  flush_to_ = std::max(flush_to_, target);
  wake_.notify_one();
  // The second condition covers errors removed by TakePending: with error 1 on its way and 2 and 3
  // taken, settled_ stops at 1, below the target 3.
  done_.wait(lock, [&] { return settled_ >= target || (pending_.empty() && !sending_); });
}

void Outbox::Run() {
  // The first mail may come before the service blocks its stop signals.
  platform::KeepStopSignalsAway();
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (pending_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const bool flushing = flush_to_ > settled_;
    const auto due = std::max(quiet_from_, gathered_at_);
    if (!flushing && std::chrono::steady_clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    GatheredErrors errors = std::exchange(pending_, {});
    FailureReport failed = std::exchange(pending_report_, {});
    // Noted before unlocking, since errors added during delivery belong to the next batch.
    const std::uint64_t taken = added_;
    sending_ = true;
    lock.unlock();
    Status sent = deliver_(errors);
    if (!sent.ok() && failed) failed(sent.error());
    lock.lock();
    sending_ = false;
    settled_ = taken;
    // Counted from the end of the delivery, failed or not.
    quiet_from_ = std::chrono::steady_clock::now() + window_;
    done_.notify_all();
  }
}

}  // namespace errormail
