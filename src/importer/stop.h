#pragma once
// A stop in the middle of an import: the row whose ERP write tool runs may
// finish, no new row starts. Process-wide state; safe on any thread.

#include <chrono>
#include <string>

namespace importer {

// How long a stop waits for the row in flight before its tool is ended. A
// row takes well under a second normally; a busy ERP database may take some
// seconds. The service manager is told to wait a little longer than this.
constexpr std::chrono::seconds kStopGrace{30};

// From now on no pass starts a new row or file; a running row goes on.
void RequestStop();
bool StopRequested();

// Counts a running pass for AwaitPassesAfterStop while it lives.
class RunningPass {
 public:
  RunningPass();
  ~RunningPass();
  RunningPass(const RunningPass&) = delete;
  RunningPass& operator=(const RunningPass&) = delete;
};

enum class StopWait {
  kPassesEnded,   // no pass runs any more
  kGraceOver,     // a row may still be in flight; the caller ends its tool
  kSecondSignal,  // the same, sooner: the operator does not want to wait
};

// After RequestStop: waits until no pass runs any more, a second stop signal
// arrives or `grace` has passed.
StopWait AwaitPassesAfterStop(std::chrono::milliseconds grace = kStopGrace);

// The warning for a stop that did not wait for the row in flight.
std::string StopWaitText(StopWait wait);

// For a pass on the main thread (single -run): from now on the first
// interrupt or termination asks for a stop, and once the pass has ended the
// main thread ends the process. When the grace time runs out or a second
// signal comes first, the tool of the row in flight is ended and the process
// ends here with `exit_code`. Call before the process starts any thread.
void StopPassOnSignal(int exit_code);

}  // namespace importer
