#pragma once
// The working directory, against which config.json, the log folder, .tmp and
// nssm.exe are resolved (never the executable's folder).

#include <filesystem>

#include "base/result.h"

namespace util {

// The working directory, or "." when it cannot be determined.
std::filesystem::path PWD();

// The working directory or the system's reason why it cannot be determined.
Result<std::filesystem::path> WorkingDirectory();

}  // namespace util
