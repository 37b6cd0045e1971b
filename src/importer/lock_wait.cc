#include "importer/lock_wait.h"

#include <fmt/format.h>

#include <thread>

#include "importer/stop.h"

namespace importer {
namespace {

// How often a waiting pass looks whether it can take the lock now.
constexpr std::chrono::seconds kLockRetry{1};

}  // namespace

WaitClock RealWaitClock() {
  return {.now = [] { return std::chrono::steady_clock::now(); },
          .sleep = [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); }};
}

std::unique_ptr<platform::FolderLock> TakeLock(const TryLock& try_take, const LockPlace& place,
                                               WhenBusy when_busy, const logger::Logger& log,
                                               PassResult* pass, const WaitClock& clock) {
  const auto began = clock.now();
  bool long_wait_told = false;
  for (bool told = false;;) {
    auto taken = try_take();
    if (taken.ok() && taken.value()) return std::move(taken).value();
    if (!taken.ok()) {
      pass->busy_reason =
          fmt::format("cannot lock the watched folder {}: {}", place.watch, taken.error());
      if (!told) log.Error(pass->busy_reason + "; nothing is imported until it can be locked");
    }
    if (when_busy == WhenBusy::kGiveUp) {
      if (taken.ok()) {
        log.Warn(fmt::format("another import of {} is running; nothing imported", place.watch));
      }
      pass->busy = true;
      return nullptr;
    }
    if (!told && taken.ok()) {
      log.Info(fmt::format("waiting for another import of {} to end", place.watch));
    }
    told = true;
    if (!long_wait_told && clock.now() - began >= kLongLockWait) {
      long_wait_told = true;
      log.Error(fmt::format(
          "no file of {} has been imported for {} minutes: another process holds the lock of "
          "the work area {}",
          place.watch, std::chrono::duration_cast<std::chrono::minutes>(kLongLockWait).count(),
          place.work_area));
    }
    clock.sleep(kLockRetry);
    if (StopRequested()) {
      pass->interrupted = true;
      return nullptr;
    }
  }
}

}  // namespace importer
