#pragma once
// The read-only store of files carried inside the executable. Safe to use from
// any thread: every lookup decompresses into a buffer of its own.

#include <string>
#include <string_view>

#include "base/result.h"

namespace assets {

// The asset's bytes by its slash-separated name ("runner/runner.exe");
// backslashes in the name count as slashes.
Result<std::string> Asset(std::string_view name);

}  // namespace assets
