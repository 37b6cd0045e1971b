#include "platform/signals.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace platform {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void CatchStopSignals() {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void KeepStopSignalsAway() {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignal WaitForStopSignal() {
  sigset_t set = StopSet();
  int signal_number = 0;
  // Blocked signals stay pending until taken here; a second one is held back
  // by the kernel and never acts, which is the one-slot queue.
  while (sigwait(&set, &signal_number) != 0 ||
         (signal_number != SIGINT && signal_number != SIGTERM)) {
  }
  return signal_number == SIGINT ? StopSignal::kInterrupt : StopSignal::kTermination;
}

std::optional<StopSignal> WaitForStopSignal(std::chrono::milliseconds timeout) {
  sigset_t set = StopSet();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::nanoseconds(0);
    timespec wait{static_cast<time_t>(left.count() / 1000000000),
                  static_cast<long>(left.count() % 1000000000)};
    int signal_number = ::sigtimedwait(&set, nullptr, &wait);
    if (signal_number == SIGINT) return StopSignal::kInterrupt;
    if (signal_number == SIGTERM) return StopSignal::kTermination;
    if (signal_number < 0 && errno == EAGAIN) return std::nullopt;
    // EINTR: a signal of another kind interrupted the wait; wait on.
  }
}

}  // namespace platform
