#pragma once
// One claimed import file on its way through the stages of its import:
// read (read_rows.h), journal (journal.h), write rows (write_rows.h),
// finish (finish.h: retry file, archive, set aside).

#include <cstddef>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "importer/journal.h"
#include "importer/read_rows.h"
#include "importer/work_area.h"

namespace importer {

struct FileImport {
  Claim claim;
  std::string shown;  // its path in the watched folder, for messages
  ImportRows rows;
  std::unique_ptr<Journal> journal;
  std::set<std::size_t> refused;  // rows the ERP refused, also in earlier passes
};

}  // namespace importer
