#pragma once
// Taking the work area's lock for a pass. Without it a second importer could
// write every row again, so no lock means no pass. The service waits while
// another import holds it; a holder that does not let go for minutes is hung,
// or is someone who should not hold it, and no file is imported meanwhile:
// that is an error, told once.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "importer/importer.h"
#include "logger/logger.h"
#include "platform/folder_lock.h"

namespace importer {

// Longer than any import holds the lock between two files.
inline constexpr std::chrono::minutes kLongLockWait{5};

// The time as the wait sees it, so that tests can wait minutes at once.
struct WaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;
};
WaitClock RealWaitClock();

// One attempt at the lock: the held lock, nullptr while another holds it, or
// why it cannot be taken at all.
using TryLock = std::function<Result<std::unique_ptr<platform::FolderLock>>()>;

// Where the lock is, for messages: the watched folder as configured and the
// work area's path.
struct LockPlace {
  std::string watch;
  std::string work_area;
};

// Takes the lock as `when_busy` says; null when the pass is not to run, and
// then `pass` says why (busy, its reason, or interrupted by a stop).
std::unique_ptr<platform::FolderLock> TakeLock(const TryLock& try_take, const LockPlace& place,
                                               WhenBusy when_busy, const logger::Logger& log,
                                               PassResult* pass,
                                               const WaitClock& clock = RealWaitClock());

}  // namespace importer
