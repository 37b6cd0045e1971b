#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(StopSignals, AreTakenByTheWaitInsteadOfEndingTheProcess) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  CatchStopSignals();
  // raise() sends to this thread, where both are blocked now.
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(WaitForStopSignal(), StopSignal::kTermination);
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(WaitForStopSignal(), StopSignal::kInterrupt);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
}  // namespace platform
