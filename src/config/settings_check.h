#pragma once
// The checks of a loaded configuration that the JSON reading cannot make:
// settings an import needs, values from a fixed set, keys nobody reads.
// Pure functions over the record; safe on any thread.

#include <string>
#include <vector>

#include "config/config.h"

namespace config {

// The keys of the "global" object that the error mail notifier reads from
// the file by itself; known, though the record has no field for them.
inline const std::vector<std::string> kMailKeys = {"global.smtphost", "global.smtpport",
                                                   "global.smtpfrom", "global.smtpcafile"};

// The values "global.errormaillevel" may take, compared without regard to
// letter case; missing or empty mails nothing, as "none" does.
inline const std::vector<std::string> kMailLevels = {"error", "fatal", "none"};

// One message per setting that keeps an import from running as meant: a
// required setting missing or empty (the database settings, "kuser",
// "watchpath", "delimiter"), a "delimiter" that is not one usable character,
// an "errormaillevel" outside kMailLevels. Empty when all is well.
std::vector<std::string> SettingProblems(const Config& c);

// One warning per key of the file that nothing reads, naming the key and,
// when one of the known keys beside it is spelt much alike, that one.
std::vector<std::string> UnknownSettingWarnings(const Config& c);

// The known key beside `path` ("trackingimport.watchpfad") that is spelt
// most alike, when one is close enough to be the key meant; empty otherwise.
std::string CloseKey(const std::string& path, const std::vector<std::string>& known);

}  // namespace config
