/*
 * Learns a service's state from the service manager, and marks a working folder as taken by
 * holding a file in it open. The query goes from manager to service to status and returns at the
 * first step that fails.
 */
#include <windows.h>

#include "platform/service_state.h"
#include "platform/system_error.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

// Closes its handle at the end of the scope, so each early return in QueryServiceState releases
// what was opened, the service before the manager. Copying is deleted because two owners would
// close one handle twice.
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
  // Reads like a failed query, but `error` is then empty and `installed` true.
  return "unknown";
}

// A mark that could not be made for another reason than its holder.
class NoMark : public RunningMark {};

// The open lock file; closing it (with the process, in any way) deletes it.
class LockFileMark : public RunningMark {
 public:
  explicit LockFileMark(HANDLE handle) : handle_(handle) {}
  // Needs no test: MarkServiceRunning passes only a handle that was opened.
  ~LockFileMark() override { ::CloseHandle(handle_); }
  LockFileMark(const LockFileMark&) = delete;
  LockFileMark& operator=(const LockFileMark&) = delete;

 private:
  HANDLE handle_;
};

}  // namespace

ServiceState QueryServiceState(std::string_view service_name, const std::filesystem::path&) {
  ServiceState s;
  // Stands for the failure returns below, which set only `error`.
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
    // A missing service is an answer, not a failure, so `error` stays empty.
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
  // Paused and pending services count as not running; only `state` tells them apart.
  s.running = status.dwCurrentState == SERVICE_RUNNING;
  return s;
}

std::unique_ptr<RunningMark> MarkServiceRunning(const std::filesystem::path& working_folder) {
  // `status` asks the service manager; this mark only keeps a second
  // `service -run` (a console beside the service) out of the folder.
  const std::filesystem::path lock = working_folder / L"lumeport-service.lock";
  // Sharing nothing makes a second open fail while this handle lives. Delete-on-close needs the
  // DELETE access, and OPEN_ALWAYS accepts a file that was left behind.
  HANDLE handle = ::CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                /*share=*/0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A missing working folder, for example, fails with ERROR_PATH_NOT_FOUND and so gives a
    // NoMark, not null.
    if (::GetLastError() == ERROR_SHARING_VIOLATION) return nullptr;
    return std::make_unique<NoMark>();
  }
  return std::make_unique<LockFileMark>(handle);
}

std::int64_t CurrentProcessId() { return static_cast<std::int64_t>(::GetCurrentProcessId()); }

}  // namespace platform
