#pragma once
// An import file read as a pass would read it, without importing it: the
// rows as the ERP write tool would get them, or the error the import would
// give. The reading is the importer's own (importer/read_rows.h); nothing is
// claimed, moved or written, and the ERP is not asked.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "importer/read_rows.h"

namespace check {

struct CheckedRow {
  std::size_t number = 0;      // from 1, as the import's messages count rows
  importer::trackingInfo row;  // as it would be handed on (an empty date filled)
  // The error the ERP write tool would give for the row before it asks the
  // ERP (a date it cannot read); nullopt when it would hand the row on.
  std::optional<std::string> refusal;
};

struct CheckedFile {
  std::string shown;  // the file as named on the command line, for messages
  // What a pass would do with the file instead of importing it; empty when it
  // would import it.
  std::optional<std::string> error;
  // Said about a file that is read all the same (a name a pass passes over).
  std::vector<std::string> notes;
  std::vector<CheckedRow> rows;

  // Whether a pass would import every row of it without an error of its own
  // or of the tool's.
  bool Clean() const;
};

// Reads `file` (named `shown`) with `separator`, a file of more than
// `largest_mb` megabytes refused as a pass refuses it.
CheckedFile CheckFile(const std::filesystem::path& file, const std::string& shown, char separator,
                      std::int64_t largest_mb);

}  // namespace check
