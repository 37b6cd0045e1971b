#pragma once
// The tracking-info importer: one pass over the watched folder imports every
// ".csv" file row by row into the ERP and moves it into the archive. Each
// file is first claimed into the work area (work_area.h), where its journal
// keeps which of its rows are finished, so that a pass cut off by a stop or
// a crash goes on where it was. Claimed files are finished before new ones
// are claimed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "config/config.h"
#include "importer/claimed_headers.h"
#include "importer/erp_outage.h"
#include "importer/finish.h"
#include "importer/progress.h"
#include "importer/tool_session.h"
#include "importer/work_area.h"
#include "logger/logger.h"
#include "platform/folder_lock.h"

namespace importer {

struct FileImport;

struct PassResult {
  int files_archived = 0;
  int files_set_aside = 0;  // moved to "failed" or left for a later pass
  int rows_written = 0;     // written into the ERP by this pass
  int rows_failed = 0;      // refused by the ERP write tool
  bool refused = false;     // the settings or the work area forbid any pass
  // The work area cannot be used (not this program's own, a link): why. No
  // pass imports anything until someone mends it.
  std::string work_area_unsafe;
  bool work_area_usable = false;  // the pass opened the work area
  bool interrupted = false;       // a stop came before the pass was through
  bool busy = false;              // the watched folder's lock was not taken: nothing touched
  std::string busy_reason;        // why, when it is not another importer
  bool blocked = false;           // the folder could not be listed: nothing touched
  // The last file imported and archived, as the log names it.
  std::string last_archived;
  // The ERP could not be reached: the pass stopped at that row, whose file
  // stays claimed; the files after it were not touched.
  bool erp_unreachable = false;
  std::string erp_message;                   // why, as the ERP or the wait said it
  std::chrono::milliseconds retry_after{0};  // the back-off before the next attempt
  bool clean() const {
    return files_set_aside == 0 && rows_failed == 0 && !refused && !interrupted && !busy &&
           !blocked && !erp_unreachable;
  }
};

// What a pass does when another process imports the watched folder.
enum class WhenBusy {
  kGiveUp,  // touch nothing and report it (single -run)
  kWait,    // wait until the other one is done (the service)
};

class Importer {
 public:
  // Given the import files a pass found, in the order it takes them, says
  // of each whether it is left for a later pass (true: the watcher's files
  // whose quiet time still runs). Asked once per pass, after the listing,
  // not once per file. Empty: every file is taken.
  using SkipFiles =
      std::function<std::vector<bool>(const std::vector<std::filesystem::path>& files)>;

  // One pass over the watched folder, holding the work area's lock
  // throughout; no lock, no pass.
  PassResult Import(const SkipFiles& skip = nullptr, WhenBusy busy = WhenBusy::kGiveUp);

  // Tells `hook` on the pass's thread how far it is with each file.
  void ReportProgress(ProgressHook hook) { progress_ = std::move(hook); }

  // The outage the pass reports to, kept by whoever runs passes one after
  // the other; without it each pass has its own (single -run).
  void ReportOutagesTo(ErpOutage* outage) { outage_ = outage; }

  // The ERP write tool the passes use, kept by whoever runs passes one
  // after the other (the service), so that it lives from pass to pass;
  // without it each pass has its own, ended when the pass ends.
  void KeepToolIn(ToolSession* session) { session_ = session; }

 private:
  friend std::unique_ptr<Importer> New();
  // Imports one claimed file through its stages; false when the pass is to
  // end here (a stop came, or the ERP cannot be reached).
  bool ImportClaim(const Claim& claim, char separator, WorkArea& area, PassResult* pass);
  // Whether the claimed file is the file archived as `archived` under a
  // second name (left in the watched folder by a power loss during its
  // claim); such a claim is dropped with a warning, and its rows are not
  // written again.
  bool SecondName(FileImport& f, const std::filesystem::path& archived, WorkArea& area);
  // Records the header row the claimed file was read with, for a file of
  // its name without one; false when the claim's own could not be kept, and
  // the file waits for a later pass.
  bool HeaderRecorded(const Claim& claim, const FileImport& f, ClaimedHeaders& headers,
                      char separator);
  // A file that had a problem was archived after all.
  void ProblemSolved(const std::string& key, const std::string& shown);
  // The end of a group of files: their archive moves and their record's
  // entries on the device, their journals removed.
  void EndGroup(WorkArea& area);

  const config::Config* cfg = nullptr;
  logger::Logger log;
  std::filesystem::path watchPath;
  std::filesystem::path archivePath;
  std::filesystem::path failed_path_;
  ProgressHook progress_;
  ErpOutage* outage_ = nullptr;
  std::unique_ptr<ErpOutage> own_outage_;  // when none was given
  ErpOutage* outage_now_ = nullptr;        // the one of the running pass
  ToolSession* session_ = nullptr;
  std::unique_ptr<ToolSession> own_session_;  // when none was given
  ToolSession* session_now_ = nullptr;        // the one of the running pass
  ArchivedGroup archived_;                    // archived since the last EndGroup
};

// An importer over the configured watch path; creates the archive folder.
std::unique_ptr<Importer> New();

}  // namespace importer
