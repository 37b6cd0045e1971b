#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/signals.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

// The one-slot queue between the console control handler and the waiter.
std::mutex g_mutex;
std::condition_variable g_arrived;
std::optional<StopSignal> g_slot;

void Deliver(StopSignal signal) {
  std::lock_guard lock(g_mutex);
  if (!g_slot) g_slot = signal;
  g_arrived.notify_all();
}

// Runs on a thread that Windows starts for each event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      Deliver(StopSignal::kInterrupt);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      Deliver(StopSignal::kTermination);
      // Windows ends the process as soon as this returns; the main flow ends
      // it first, with its own exit code. Windows still ends it after a few
      // seconds if the main flow takes longer.
      ::Sleep(INFINITE);
      return TRUE;
    case CTRL_LOGOFF_EVENT:
      // Only processes of a service get this, when any user logs off; a
      // service does not stop for that.
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void CatchStopSignals() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void KeepStopSignalsAway() {}

StopSignal WaitForStopSignal() {
  std::unique_lock lock(g_mutex);
  g_arrived.wait(lock, [] { return g_slot.has_value(); });
  StopSignal signal = *g_slot;
  g_slot.reset();
  return signal;
}

std::optional<StopSignal> WaitForStopSignal(std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_mutex);
  if (!g_arrived.wait_for(lock, timeout, [] { return g_slot.has_value(); })) return std::nullopt;
  StopSignal signal = *g_slot;
  g_slot.reset();
  return signal;
}

}  // namespace platform
