#pragma once
// The tracking-info importer: one pass over the watched folder imports every
// ".csv" file row by row into the ERP and moves it into the archive.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "config/config.h"
#include "logger/logger.h"
#include "util/result.h"

namespace importer {

struct PassResult {
  int files_archived = 0;
  int files_set_aside = 0;  // moved to "failed" or left for a later pass
  int rows_failed = 0;
  bool refused = false;     // the settings forbid any pass (empty delimiter)
  bool clean() const { return files_set_aside == 0 && rows_failed == 0 && !refused; }
};

class Importer {
 public:
  // Decides whether a file is left for a later pass (the watcher's files
  // whose quiet time still runs). Empty: every file is taken.
  using SkipFile = std::function<bool(const std::filesystem::path& file)>;

  // One pass over the watched folder.
  PassResult Import(const SkipFile& skip = nullptr);

 private:
  friend std::unique_ptr<Importer> New();
  Status archiveFile(const std::filesystem::path& file);

  const config::Config* cfg = nullptr;
  logger::Logger log;
  std::filesystem::path archivePath;
  std::filesystem::path failedPath;
};

// An importer over the configured watch path; creates the archive folder.
std::unique_ptr<Importer> New();

}  // namespace importer
