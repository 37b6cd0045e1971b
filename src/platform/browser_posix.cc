#include "platform/browser.h"

#include "platform/process.h"

namespace platform {

Status OpenBrowser(const std::string& url) {
  ProcessOptions options;
  options.wait = false;
  // The opener and the browser it may start keep the console: a captured
  // output would be a pipe that nobody reads once this returns.
  options.output = ProcessOptions::Output::kPassThrough;
  Result<ProcessResult> started = RunProcess("xdg-open", {url}, options);
  if (!started.ok()) return Error{started.error()};
  return Status::Ok();
}

}  // namespace platform
