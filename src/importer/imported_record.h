#pragma once
// The record of what was imported in the last 30 days: for each archived
// file the SHA-256 of its bytes and its name in the archive, so that a drop
// of the same bytes (imported again in full, since a second drop may be
// meant) is pointed out once with the earlier file. The file "imported" in
// the work area, one line per archived file, oldest first:
//   <seconds since 1970> <sha256> <archived file name>
//
// The file is read once per process into an index kept in memory, which a
// look-up and an addition use in constant time: only when the file was
// changed by another process (another installation watching the folder) is
// it read again. Additions are appended, those of a group of files in one
// write; entries older than 30 days are dropped by a rewrite at most once a
// day.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/held_folder.h"

namespace importer {

inline constexpr std::chrono::hours kImportedKept{24 * 30};
// How long after an entry is due the file is rewritten without it: at most
// one rewrite a day, whatever the number of files a day.
inline constexpr std::chrono::hours kImportedPruneAfter{24};

class ImportedRecord {
 public:
  // The record in the work area `work_area`, which must outlive it.
  explicit ImportedRecord(const platform::HeldFolder& work_area) : folder_(work_area) {}

  // The archived name of a file with the bytes `hash` imported within the
  // last 30 days; the latest when there are several.
  std::optional<std::string> Find(const std::string& hash) const;

  // Adds the archived file: found from now on, and appended to the file by
  // the next Flush, so that files archived together cost one sync. Once the
  // oldest entry has been due for kImportedPruneAfter (or a crash cut the
  // last line short), the record is written anew at once, with the entries
  // not yet flushed and without those due, under another name, and renamed
  // into place, so that a crash in the middle leaves the old record whole.
  Status Add(const std::string& hash, const std::string& archived_name);

  // Appends the entries added since the last Flush in one write and puts
  // them on the device. A crash before it loses only the record's word,
  // never a row: the files are archived already.
  Status Flush();

 private:
  const platform::HeldFolder& folder_;
};

// The work the records of this process did so far, so that tests can see
// what a look-up costs without timing it.
struct ImportedRecordWork {
  std::uint64_t lines_read = 0;     // lines parsed from record files
  std::uint64_t files_written = 0;  // records written anew (pruned)
};
ImportedRecordWork ImportedRecordWorkSoFar();

}  // namespace importer
