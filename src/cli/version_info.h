#pragma once
// The version and build date texts shown by -v and logged at every start.

#include <string>

#include "util/clock.h"

namespace cli {

struct VersionInfo {
  std::string version;
  std::string build_date;
};

// The build's texts; a build without a version text shows
// "development - current" and `start` as its build date.
VersionInfo ResolveVersion(const std::string& build_version, const std::string& build_date,
                           util::TimePoint start);

// "YYYY-MM-DD HH:MM:SS[.fraction] +hhmm ZONE", the fraction without trailing zeros.
std::string StartTimeText(util::TimePoint start);

}  // namespace cli
