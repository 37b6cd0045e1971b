#pragma once
// Packing a closed day's log file into a ZIP archive and pruning old entries
// of the log folder. Runs on a thread of its own, beside the logging; reports
// its failures as bare texts on standard error.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/clock.h"

namespace logger {

// Entries of the log folder older than this are deleted at each date change.
inline constexpr std::chrono::seconds kMaxLogAge{14 * 24 * 3600};

using ErrorSink = std::function<void(const std::string&)>;

// Packs `closed` into "<closed>.zip" with one deflated entry named by its path
// relative to `working_dir`, then deletes `closed` when the archive is complete.
void zip(const std::filesystem::path& closed, const std::filesystem::path& working_dir,
         const ErrorSink& report);

// Whether `name` is one of the log's own files: "lumeport-YYYY-MM-DD.log" or
// its ".zip".
bool IsOwnLogName(std::string_view name);

// Deletes the log's own files in `dir` (IsOwnLogName; files, no links or
// folders) modified more than kMaxLogAge before `now`. Everything else is
// left alone, and a `dir` that is a link is not followed.
void prune(const std::filesystem::path& dir, util::TimePoint now, const ErrorSink& report);

// What midnight does, for a process that did not run across it (a scheduled
// single -run): prunes `dir`, then zips each of the log's own ".log" files
// left in it except `current`, the file this process writes.
void TidyLogFolder(const std::filesystem::path& dir, const std::filesystem::path& current,
                   const std::filesystem::path& working_dir, util::TimePoint now,
                   const ErrorSink& report);

// zip, then prune the closed file's folder.
void ZipAndPrune(const std::filesystem::path& closed, const std::filesystem::path& working_dir,
                 util::TimePoint now, const ErrorSink& report);

}  // namespace logger
