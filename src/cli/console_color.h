#pragma once
// Whether this process's standard output takes colours, asked once at
// start-up from the real environment, arguments and console.

#include <string>
#include <vector>

namespace cli {

// Decides from the process's environment, `args` (program first) and console
// and remembers the decision for the styled texts of util/color.h.
void DetectColor(const std::vector<std::string>& args);

}  // namespace cli
