/*
 * Puts a child's end into words, testing for a failed wait first, because exited is false then too
 * and would read as a signal.
 */
#include "platform/process.h"

#include <fmt/format.h>

namespace platform {

std::string ExitText(const ProcessResult& result) {
  if (!result.wait_error.empty()) return "its end is not known: " + result.wait_error;
  if (!result.exited) return fmt::format("signal: {}", result.exit_code);
  auto code = static_cast<unsigned>(result.exit_code);
  if (code >= 65536) return fmt::format("exit status 0x{:x}", code);
  return fmt::format("exit status {}", result.exit_code);
}

}  // namespace platform
