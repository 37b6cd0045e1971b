/*
 * Starts the rundll32 that SystemProgram finds, with the address as a separate argument, and does
 * not wait for it; a failed lookup or a failed start becomes the returned error.
 */
#include "platform/browser.h"
#include "platform/process.h"
#include "platform/system.h"

namespace platform {

Status OpenBrowser(const std::string& url) {
  Result<std::filesystem::path> rundll32 = SystemProgram("rundll32");
  if (!rundll32.ok()) return Error{rundll32.error()};
  ProcessOptions options;
  options.wait = false;
  options.output = ProcessOptions::Output::kPassThrough;
  Result<ProcessResult> started =
      RunProcess(rundll32.value(), {"url.dll,FileProtocolHandler", url}, options);
  if (!started.ok()) return Error{started.error()};
  return Status::Ok();
}

}  // namespace platform
