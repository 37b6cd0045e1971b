#pragma once
// The form in which a path reaches the file system calls. A name that the
// folder listing gave must name that file and nothing else: without the
// "\\?\" prefix the system reads "NUL.csv", "COM1.csv" or "aux.csv" in any
// folder as a device, cuts trailing dots and blanks from a name, and
// refuses paths over 260 characters. Included by no file outside
// src/platform/.

#include <filesystem>
#include <string>

namespace platform::win32 {

// `path` as an absolute path with the "\\?\" prefix ("\\?\UNC\" for a
// share), which the system takes as it stands. The folders above the last
// element are resolved as the system always resolves them (relative to the
// current folder, "." and ".." folded, "/" read as "\"); the last element
// is kept exactly. A path already in that form or naming a device ("\\.\")
// and an empty one are given back unchanged.
std::wstring ExtendedPath(const std::filesystem::path& path);

}  // namespace platform::win32
