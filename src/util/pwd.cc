/*
 * Both functions pass the question to the platform layer; only PWD drops the failure reason.
 */
#include "util/pwd.h"

#include "platform/system.h"

namespace util {

std::filesystem::path PWD() {
  auto dir = platform::WorkingDirectory();
  return dir.ok() ? dir.value() : std::filesystem::path(".");
}

Result<std::filesystem::path> WorkingDirectory() { return platform::WorkingDirectory(); }

}  // namespace util
