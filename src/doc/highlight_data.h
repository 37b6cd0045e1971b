#pragma once
// The code highlighter reads its language definitions (lang.map and the
// *.lang files) from a folder. They travel inside the executable and are
// written out into the working folder, so that the program needs no data
// installed beside it.

#include <string>

#include "util/result.h"

namespace doc {

// The folder of the highlighter's data, relative to the working folder
// (".tmp/highlight"). The first successful call of a process writes the
// files, replacing what an earlier version may have left there; later calls
// only give the folder. Safe to call from several threads.
Result<std::string> HighlightDataFolder();

}  // namespace doc
