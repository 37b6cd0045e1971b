#pragma once
// The read-only store of files carried inside the executable. Safe to use from
// any thread: every lookup decompresses into a buffer of its own.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace assets {

// The asset's bytes by its slash-separated name ("runner/runner.exe");
// backslashes in the name count as slashes.
Result<std::string> Asset(std::string_view name);

// The names of the assets in `folder` ("doc/" for "doc/page.html" and the
// rest), sorted; files in its subfolders included.
std::vector<std::string> AssetNames(std::string_view folder);

}  // namespace assets
