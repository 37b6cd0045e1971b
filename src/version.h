#pragma once

namespace version {
// Set by the build; kBuildVersion is empty for a development build.
extern const char* const kBuildVersion;
extern const char* const kBuildDate;
}  // namespace version
