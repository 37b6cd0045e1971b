#pragma once
// The usage and version output of the command line.

#include <string>

namespace cli {

// Banner "usage information" and the four usage lines; `program` is the
// program as invoked.
void PrintUsage(const std::string& program);

// Banner "version/build information", "Version: ..." and "Builddate: ...".
void PrintVersion(const std::string& version, const std::string& build_date);

}  // namespace cli
