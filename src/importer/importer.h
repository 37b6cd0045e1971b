#pragma once
// The tracking-info importer: one pass over the watched folder imports every
// ".csv" file row by row into the ERP and moves it into the archive. A
// journal in the working folder keeps which rows of a file are finished, so
// that a pass cut off by a stop or a crash goes on where it was.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "config/config.h"
#include "importer/progress.h"
#include "logger/logger.h"

namespace importer {

struct PassResult {
  int files_archived = 0;
  int files_set_aside = 0;   // moved to "failed" or left for a later pass
  int rows_written = 0;      // written into the ERP by this pass
  int rows_failed = 0;       // refused by the ERP write tool
  bool refused = false;      // the settings forbid any pass (empty delimiter)
  bool interrupted = false;  // a stop came before the pass was through
  bool busy = false;         // another importer holds the watched folder
  bool clean() const {
    return files_set_aside == 0 && rows_failed == 0 && !refused && !interrupted && !busy;
  }
};

// What a pass does when another process imports the watched folder.
enum class WhenBusy {
  kGiveUp,  // touch nothing and report it (single -run)
  kWait,    // wait until the other one is done (the service)
};

class Importer {
 public:
  // Decides whether a file is left for a later pass (the watcher's files
  // whose quiet time still runs). Empty: every file is taken.
  using SkipFile = std::function<bool(const std::filesystem::path& file)>;

  // One pass over the watched folder, holding the folder's lock throughout.
  PassResult Import(const SkipFile& skip = nullptr, WhenBusy busy = WhenBusy::kGiveUp);

  // Tells `hook` on the pass's thread how far it is with each file.
  void ReportProgress(ProgressHook hook) { progress_ = std::move(hook); }

 private:
  friend std::unique_ptr<Importer> New();
  Status archiveFile(const std::filesystem::path& file);
  // What became of one file in a pass.
  struct FileOutcome {
    bool stopped = false;  // a stop cut it off
    bool unread = false;   // it stays in the folder unread, and so does its journal
    std::string hash;      // of its bytes, when it had rows
  };
  FileOutcome ImportFile(const std::filesystem::path& file, char separator, PassResult* pass);

  const config::Config* cfg = nullptr;
  logger::Logger log;
  std::filesystem::path archivePath;
  std::filesystem::path failed_path_;
  std::filesystem::path journal_path_;  // the folder of the journals
  ProgressHook progress_;
};

// An importer over the configured watch path; creates the archive folder.
std::unique_ptr<Importer> New();

}  // namespace importer
