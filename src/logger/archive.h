#pragma once
// Packing a closed day's log file into a ZIP archive and pruning old entries
// of the log folder. Runs on a thread of its own, beside the logging; reports
// its failures as bare texts on standard error.

#include <filesystem>
#include <functional>
#include <string>

#include "util/clock.h"

namespace logger {

// Entries of the log folder older than this are deleted at each date change.
inline constexpr std::chrono::seconds kMaxLogAge{14 * 24 * 3600};

using ErrorSink = std::function<void(const std::string&)>;

// Packs `closed` into "<closed>.zip" with one deflated entry named by its path
// relative to `working_dir`, then deletes `closed` when the archive is complete.
void zip(const std::filesystem::path& closed, const std::filesystem::path& working_dir,
         const ErrorSink& report);

// Deletes every entry of `dir` modified more than kMaxLogAge before `now`.
void prune(const std::filesystem::path& dir, util::TimePoint now, const ErrorSink& report);

// zip, then prune the closed file's folder.
void ZipAndPrune(const std::filesystem::path& closed, const std::filesystem::path& working_dir,
                 util::TimePoint now, const ErrorSink& report);

}  // namespace logger
