#pragma once
// The service run loop of `service -run`: watches the configured folder until
// interrupt or termination, then ends the process with exit code 0.

#include "config/config.h"
#include "logger/logger.h"

namespace service {

// Lumeport's long-running mode. Made and run once on the main thread, which
// it keeps until the stop signal; the watcher's tasks run beside it.
class Service {
 public:
  // Starts the folder watcher on the configured watch path, waits for the
  // first interrupt or termination, stops the watcher, lets the row in flight
  // finish (up to importer::kStopGrace, or until a second signal) and ends
  // the process with exit code 0. Never returns.
  [[noreturn]] void Run();

 private:
  friend Service New();
  logger::Logger log;                   // "Service"
  const config::Config* cfg = nullptr;  // the process's record
};

// A Service with the component logger "Service" and the process's Config.
Service New();

}  // namespace service
