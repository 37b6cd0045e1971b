#pragma once
// The service's side of the state: while one of these lives, the process's
// keeper writes the state file in the working folder and the service holds
// the mark that tells `status` it runs. Made once by the service run loop.
// And the side of `single -run`, which leaves the state of its pass.

#include <memory>

#include "logger/logger.h"
#include "platform/service_state.h"

namespace status {

// Takes the mark of the running service for the working folder, first of
// all, before anything is written; false when another service holds it.
// The mark is kept until the process ends.
bool TakeServiceMark();

class KeepServiceState {
 public:
  // `log` hears, once, when the state cannot be written.
  explicit KeepServiceState(const logger::Logger& log);
  ~KeepServiceState();
  KeepServiceState(const KeepServiceState&) = delete;
  KeepServiceState& operator=(const KeepServiceState&) = delete;

  // Writes the state a last time; the mark goes with the process.
  void End();
};

// For `single -run`, before its pass: the process's keeper records what the
// pass does, on top of what the last run or the service left. Nothing is
// kept while a service runs in the folder: the state is its own.
void BeginSingleRunState(const logger::Logger& log);
// Writes the state of the pass, once; nothing when Begin kept none.
void EndSingleRunState();

// A command that imports could not start (a setting is wrong): the state
// shows that failure as its last error, unless a service runs in the
// folder, whose state it is.
void RecordFailedStart(const logger::Logger& log);

}  // namespace status
