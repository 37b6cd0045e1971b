#pragma once
// The stop signals of a long-running process: interrupt (Ctrl+C) and
// termination. POSIX: SIGINT and SIGTERM through sigwait. Windows: console
// control events through SetConsoleCtrlHandler, Ctrl+C and Ctrl+Break as
// interrupt, closing the console and shutting down as termination; a user
// logging off is ignored (a service's processes get that event for any
// user's logoff, and the service goes on).

#include <chrono>
#include <optional>

namespace platform {

// The signal numbers are those of POSIX.
enum class StopSignal { kInterrupt = 2, kTermination = 15 };

// From this call on, interrupt and termination no longer end the process by
// themselves; they wait for WaitForStopSignal. Call it on the main thread
// before the process starts any thread: POSIX blocks both signals in the
// calling thread's mask, which every thread started afterwards inherits.
// Child processes start with default signal handling (platform/process).
void CatchStopSignals();

// Keeps interrupt and termination away from the calling thread, for a
// thread that may have been started before CatchStopSignals: were a signal
// delivered to it, its default action would end the process. POSIX: blocks
// both in the thread's mask. Windows: nothing to do, console events arrive
// on a thread of their own.
void KeepStopSignalsAway();

// Blocks the calling thread until interrupt or termination arrives and gives
// the first one. The delivery is a queue of one slot: a signal that arrives
// while one waits to be taken, or after it was taken, changes nothing (it is
// never acted upon unless WaitForStopSignal is called again). Windows: for
// termination events the handler thread must not return before the process
// ends, since Windows ends the process when it returns.
StopSignal WaitForStopSignal();

// The same, for at most `timeout`: nothing when no signal arrived.
std::optional<StopSignal> WaitForStopSignal(std::chrono::milliseconds timeout);

}  // namespace platform
