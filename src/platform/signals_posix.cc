#include "platform/signals.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>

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

}  // namespace platform
