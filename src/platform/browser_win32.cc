#include "platform/browser.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "platform/win32_common.h"

namespace platform {

Status OpenBrowser(const std::string& url) {
  // rundll32 from the system folder itself, whatever the PATH holds.
  wchar_t system[MAX_PATH] = {};
  UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return Error{"GetSystemDirectory: " + SystemErrorText(LastSystemError())};
  std::filesystem::path rundll32 = std::filesystem::path(std::wstring(system, n)) / L"rundll32.exe";

  ProcessOptions options;
  options.wait = false;
  options.output = ProcessOptions::Output::kPassThrough;
  Result<ProcessResult> started =
      RunProcess(rundll32, {"url.dll,FileProtocolHandler", url}, options);
  if (!started.ok()) return Error{started.error()};
  return Status::Ok();
}

}  // namespace platform
