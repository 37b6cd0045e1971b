#include "importer/stop.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "errormail/errormail.h"
#include "logger/logger.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace importer {
namespace {

std::atomic<bool> g_stop{false};
std::atomic<int> g_running{0};

// How often the wait looks whether the passes have ended.
constexpr std::chrono::milliseconds kPoll{50};

}  // namespace

void RequestStop() { g_stop = true; }
bool StopRequested() { return g_stop; }

RunningPass::RunningPass() { ++g_running; }
RunningPass::~RunningPass() { --g_running; }

StopWait AwaitPassesAfterStop(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (g_running > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return StopWait::kGraceOver;
    if (platform::WaitForStopSignal(std::min(left, kPoll))) {
      return g_running == 0 ? StopWait::kPassesEnded : StopWait::kSecondSignal;
    }
  }
  return StopWait::kPassesEnded;
}

std::string StopWaitText(StopWait wait) {
  switch (wait) {
    case StopWait::kPassesEnded:
      return "";
    case StopWait::kGraceOver:
      return fmt::format(
          "the row in flight did not finish within {} s of the stop; its ERP write tool is "
          "ended, and the next pass writes that row again",
          kStopGrace.count());
    case StopWait::kSecondSignal:
      return "a second stop signal: the ERP write tool of the row in flight is ended, and the "
             "next pass writes that row again";
  }
  return "";
}

void StopPassOnSignal(int exit_code) {
  platform::CatchStopSignals();
  std::thread([exit_code] {
    (void)platform::WaitForStopSignal();
    logger::Logger log = logger::New("importer");
    log.Info("stop requested; the row in flight may finish");
    RequestStop();
    StopWait wait = AwaitPassesAfterStop();
    // The pass has ended: the main thread ends the process.
    if (wait == StopWait::kPassesEnded) return;
    log.Warn(StopWaitText(wait));
    platform::EndWaitedChildren();
    errormail::ExitAfterMails(exit_code);
  }).detach();
}

}  // namespace importer
