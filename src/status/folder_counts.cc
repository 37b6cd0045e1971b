#include "status/folder_counts.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <system_error>

#include "importer/import_file_name.h"
#include "importer/work_area.h"
#include "platform/path_text.h"
#include "platform/read_dir.h"

namespace status {
namespace {

namespace fs = std::filesystem;

std::optional<Seconds> LastWrite(const fs::path& file) {
  std::error_code ec;
  const auto written = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  const auto system = std::chrono::file_clock::to_sys(written);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

void CountWaiting(const fs::path& file, FolderCounts& counts) {
  ++counts.waiting;
  const auto written = LastWrite(file);
  if (written && (!counts.oldest_waiting_since || *written < *counts.oldest_waiting_since)) {
    counts.oldest_waiting_since = written;
  }
}

bool IsPlainFile(const fs::path& file) {
  std::error_code ec;
  return fs::symlink_status(file, ec).type() == fs::file_type::regular;
}

// What Windows' Explorer itself leaves in a folder it shows.
bool IsExplorersOwn(std::string_view name) {
  auto same = [name](std::string_view other) {
    return name.size() == other.size() &&
           std::equal(name.begin(), name.end(), other.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b));
           });
  };
  return same("desktop.ini") || same("thumbs.db");
}

}  // namespace

FailedKind KindOfFailedName(std::string_view name) {
  // The kind follows the time stamp of the move (2023-07-11T143005) and the
  // number that may follow it ("-2").
  constexpr std::size_t kStampSize = std::string_view("2023-07-11T143005").size();
  if (name.size() <= kStampSize) return FailedKind::kSetAside;
  std::string_view rest = name.substr(kStampSize);
  if (rest.starts_with('-')) {
    std::size_t digits = 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits > 1 && digits < rest.size() && rest[digits] == '.') rest.remove_prefix(digits);
  }
  if (rest.starts_with(".refused-")) return FailedKind::kRefusedRows;
  if (rest.starts_with(".in-doubt-")) return FailedKind::kInDoubt;
  return FailedKind::kSetAside;
}

FolderCounts CountFolders(const fs::path& watch, Seconds now, std::string_view in_flight) {
  FolderCounts counts;
  for (const platform::DirEntry& entry : platform::ReadDir(watch)) {
    if (entry.is_dir) continue;
    const fs::path file = watch / entry.native_name;
    // The importer takes plain files with an import file's name, nothing else.
    if (importer::IsImportFileName(entry.name) && IsPlainFile(file)) {
      CountWaiting(file, counts);
      continue;
    }
    if (IsExplorersOwn(entry.name)) continue;
    const auto written = LastWrite(file);
    if (written && now - *written < kIgnoredAfter.count()) continue;
    if (counts.ignored++ == 0) counts.ignored_first = entry.name;
  }
  bool passed_in_flight = in_flight.empty();
  for (const fs::path& claimed : importer::ClaimedFiles(watch)) {
    if (!passed_in_flight && platform::PathText(claimed.filename()) == in_flight) {
      passed_in_flight = true;
      continue;
    }
    CountWaiting(claimed, counts);
  }
  for (const platform::DirEntry& entry : platform::ReadDir(watch / "failed")) {
    if (entry.is_dir) continue;
    switch (KindOfFailedName(entry.name)) {
      case FailedKind::kSetAside:
        ++counts.failed_set_aside;
        break;
      case FailedKind::kRefusedRows:
        ++counts.failed_refused_rows;
        break;
      case FailedKind::kInDoubt:
        ++counts.failed_in_doubt;
        break;
    }
  }
  return counts;
}

}  // namespace status
