#pragma once
// The code highlighter reads its language definitions (lang.map and the
// *.lang files) from a folder. They travel inside the executable and are
// written out into the working folder, so that the program needs no data
// installed beside it.

#include <filesystem>
#include <string>

#include "util/result.h"

namespace doc {

// The folder of the highlighter's data, relative to the working folder
// (".tmp/highlight"). The first successful call of a process writes the
// files, replacing what an earlier version may have left there; later calls
// only give the folder. Safe to call from several threads, and from several
// processes in the same working folder.
Result<std::string> HighlightDataFolder();

// Writes the files into `folder` (made if missing); a file that holds the
// right bytes already is left as it is. Readers of a file, in this process
// or another, see its old content or its new one, never a part.
Status WriteHighlightData(const std::filesystem::path& folder);

}  // namespace doc
