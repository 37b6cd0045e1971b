#pragma once
// The service's side of the state: while one of these lives, the process's
// keeper writes the state file in the working folder and the service holds
// the mark that tells `status` it runs. Made once by the service run loop.

#include <memory>

#include "logger/logger.h"
#include "platform/service_state.h"

namespace status {

class KeepServiceState {
 public:
  // `log` hears, once, when the state cannot be written.
  explicit KeepServiceState(const logger::Logger& log);
  ~KeepServiceState();
  KeepServiceState(const KeepServiceState&) = delete;
  KeepServiceState& operator=(const KeepServiceState&) = delete;

  // Writes the state a last time; the mark goes with the process.
  void End();

 private:
  std::unique_ptr<platform::RunningMark> mark_;
};

}  // namespace status
