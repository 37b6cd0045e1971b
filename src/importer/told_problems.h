#pragma once
// The problems told about files that stay for a later pass (one that cannot
// be opened, claimed or journaled, a row that could not start), by file, for
// the whole process: the service tries such a file again every minute, and
// an operator wants one Error (and so one mail) per file and problem, not
// one per minute. Any thread.

#include <optional>
#include <string>

#include "logger/logger.h"

namespace importer {

// Logs `text` for the file `key` (its claim id, or its name before it was
// claimed) as an Error the first time, and as a warning ending in
// " (again)" while the same problem comes back.
void TellFileProblem(const logger::Logger& log, const std::string& key, const std::string& text,
                     logger::Event event = logger::Event::kError);

// The problem last told for `key`, now forgotten: the file went in.
std::optional<std::string> ForgetProblem(const std::string& key);

}  // namespace importer
