#include <windows.h>

#include "platform/service_state.h"
#include "platform/system_error.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ScHandle() {
    if (handle_) ::CloseServiceHandle(handle_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "stopped";
    case SERVICE_START_PENDING:
      return "start pending";
    case SERVICE_STOP_PENDING:
      return "stop pending";
    case SERVICE_RUNNING:
      return "running";
    case SERVICE_CONTINUE_PENDING:
      return "continue pending";
    case SERVICE_PAUSE_PENDING:
      return "pause pending";
    case SERVICE_PAUSED:
      return "paused";
  }
  return "unknown";
}

// The service manager knows: nothing to hold.
class NoMark : public RunningMark {};

}  // namespace

ServiceState QueryServiceState(std::string_view service_name, const std::filesystem::path&) {
  ServiceState s;
  s.state = "unknown";
  // Connect and query only: what every user may do.
  ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager.get()) {
    s.error = "cannot connect to the service manager: " + SystemErrorText(LastSystemError());
    return s;
  }
  ScHandle service(
      ::OpenServiceW(manager.get(), win32::Widen(service_name).c_str(), SERVICE_QUERY_STATUS));
  if (!service.get()) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_SERVICE_DOES_NOT_EXIST) {
      s.installed = false;
      s.state = "not installed";
      return s;
    }
    s.error = "cannot open the service: " + SystemErrorText(static_cast<int>(err));
    return s;
  }
  s.installed = true;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<LPBYTE>(&status), sizeof status, &needed)) {
    s.error = "cannot query the service: " + SystemErrorText(LastSystemError());
    return s;
  }
  s.state = StateName(status.dwCurrentState);
  s.running = status.dwCurrentState == SERVICE_RUNNING;
  return s;
}

std::unique_ptr<RunningMark> MarkServiceRunning(const std::filesystem::path&) {
  return std::make_unique<NoMark>();
}

std::int64_t CurrentProcessId() { return static_cast<std::int64_t>(::GetCurrentProcessId()); }

}  // namespace platform
