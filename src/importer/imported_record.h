#pragma once
// The record of what was imported in the last 30 days: for each archived
// file the SHA-256 of its bytes and its name in the archive, so that a drop
// of the same bytes (imported again in full, since a second drop may be
// meant) is pointed out once with the earlier file. The file "imported" in
// the work area, one line per archived file, oldest first:
//   <seconds since 1970> <sha256> <archived file name>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace importer {

inline constexpr std::chrono::hours kImportedKept{24 * 30};

class ImportedRecord {
 public:
  explicit ImportedRecord(std::filesystem::path work_area);

  // The archived name of a file with the bytes `hash` imported within the
  // last 30 days; the latest when there are several.
  std::optional<std::string> Find(const std::string& hash) const;

  // Adds the archived file; entries older than 30 days are dropped, written
  // anew under another name and renamed into place.
  Status Add(const std::string& hash, const std::string& archived_name);

 private:
  std::filesystem::path file_;
};

}  // namespace importer
