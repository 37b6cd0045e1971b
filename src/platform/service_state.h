#pragma once
// Whether the service is installed and running, asked with no more rights
// than an ordinary user has, and the mark a running service leaves for it.
//
// Windows: the service manager, opened with SC_MANAGER_CONNECT only, and the
// service with SERVICE_QUERY_STATUS only (QueryServiceStatusEx). POSIX, where
// there is no service manager to ask: the service holds a lock on the file
// ".tmp/service.lock" of its working folder for as long as it runs
// (RunningMark), and a lock that cannot be taken means it runs. ".tmp" is the
// service account's alone (0700), so nobody else can take the lock and make
// a stopped service look alive; whoever may not enter it cannot tell (an
// error). Whether the service is installed is not known.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct ServiceState {
  std::optional<bool> installed;  // not known without a service manager
  bool running = false;
  std::string state;  // "running", "stopped", "start pending", ..., "not installed"
  std::string error;  // why the state could not be learned; empty when it could
};

ServiceState QueryServiceState(std::string_view service_name,
                               const std::filesystem::path& working_folder);

// Held by the running service; its end (in any way) gives the mark up.
// Null when another process holds it: a service runs in that folder
// already. (A mark that cannot be made for another reason is not held, but
// does not stop the service: it cannot tell.) POSIX: an exclusive lock on
// ".tmp/service.lock"; Windows: the hidden file "lumeport-service.lock" in it, open
// without sharing and deleted when closed.
class RunningMark {
 public:
  virtual ~RunningMark() = default;
};
std::unique_ptr<RunningMark> MarkServiceRunning(const std::filesystem::path& working_folder);

// This process's id.
std::int64_t CurrentProcessId();

}  // namespace platform
