#pragma once
// The folder watcher: turns changes in the watched folder into import passes.
// Each changed file has a countdown of the quiet time (5 s) that every further
// create or write event of it starts again; when it runs out, one import pass
// over the whole folder follows.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "importer/importer.h"
#include "logger/logger.h"
#include "platform/folder_watch.h"
#include "watcher/settle_table.h"

namespace watcher {

// A path's quiet time: its countdown runs out this long after its last create
// or write event.
constexpr SteadyClock::duration kQuietTime = std::chrono::seconds(5);

// Deadlines are rounded up to this grain, so that the files whose quiet time
// ends within the same moment are served by one pass, however fast they come.
constexpr SteadyClock::duration kSettleGrain = std::chrono::seconds(1);

// How often a watched folder that is missing or cannot be reached (a network
// share at boot) is tried again.
constexpr SteadyClock::duration kRetryInterval = std::chrono::seconds(30);

// How often the folder is looked at for files that wait without an event
// to bring them in: a file that could not be opened yet, a claimed file, a
// lost event. A pass follows whenever one lies there.
constexpr SteadyClock::duration kWaitingCheck = std::chrono::seconds(60);

// The seams of a Watcher; New(folder) fills them for production.
struct Options {
  SteadyClock::duration quiet_time = kQuietTime;
  SteadyClock::duration settle_grain = kSettleGrain;
  SteadyClock::duration retry_interval = kRetryInterval;
  SteadyClock::duration waiting_check = kWaitingCheck;
  // One import pass that leaves alone the files `skip` names.
  // Production: importer::New()->Import(skip, importer::WhenBusy::kWait),
  // reporting to the service's one ErpOutage. A pass that found the ERP
  // unreachable holds every pass back for its retry_after.
  std::function<importer::PassResult(const importer::Importer::SkipFiles& skip)> run_pass;
  // Sends the mail that closes an outage of the watched folder.
  // Production: errormail::SendClosing.
  std::function<void(std::string_view text)> closing_mail;
  // Creates the notification handle. Production: platform::FolderWatch::New.
  std::function<Result<std::unique_ptr<platform::FolderWatch>>()> open_watch;
  // The component logger; a default Logger writes nowhere.
  logger::Logger log;
};

// Watches one folder and runs import passes, one at a time. Created, started
// and stopped once by the service run loop on the main thread; its event loop
// (dedupLoop) and its pass task (ImportLoop) run on threads of their own. The
// destructor stops both and waits for a running pass to end (tests; the
// service ends the process instead). A folder that cannot be watched (at
// start, or gone later) is tried again every retry interval by the event
// loop, with one Error per outage.
class Watcher {
 public:
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Starts watching; every failure is logged through Error and returned.
  Status Start();
  // Ends watching. Countdowns already running are not cancelled.
  Status Stop();

 private:
  friend std::unique_ptr<Watcher> New(std::string folder);
  friend std::unique_ptr<Watcher> New(std::string folder, Options options);

  Watcher(std::string folder, Options options);

  void dedupLoop();
  // Waits out the retry interval and tries to watch the folder again with a
  // new handle; false once stopping.
  bool RetryWatch();
  // Marks the folder as no longer watched after `error`: an Error, or a
  // warning when the failure was `told` as an Error already.
  void LostWatch(const std::string& error, bool told);
  // Sets the stop flag and closes the current handle.
  void EndWatch();
  void ImportLoop();
  // Logs the texts of the countdowns that ran out and runs one pass.
  importer::PassResult runImport(const std::vector<std::string>& texts);
  void Accept(const platform::FolderEvent& event);
  void ScheduleSweep(std::string reason);
  // Which of the files a pass found are left for later: one call per pass.
  std::vector<bool> StillQuieting(const std::vector<std::filesystem::path>& files);
  bool WrittenWithinQuietTime(const std::filesystem::path& file) const;
  // Import files in the folder, or files claimed by a pass that was cut off.
  bool HoldsImportFiles();

  logger::Logger log;
  std::string folder;
  // Swapped by the event loop only (a new handle after an outage), under
  // watch_mu_; Next is called on it without the lock, Close under it.
  std::unique_ptr<platform::FolderWatch> watcher;
  Options options_;

  std::mutex watch_mu_;  // guards watcher's swaps and stopping_
  std::condition_variable retry_wake_;
  bool stopping_ = false;
  bool watching_ = false;  // the event loop's own: the folder is added
  // The event loop's own: since when the folder cannot be watched.
  std::optional<std::chrono::system_clock::time_point> lost_since_;

  std::thread loop_thread_;
  std::thread pass_thread_;

  // mu guards timers and everything below it; it is never held while a pass
  // runs or a line is logged.
  std::mutex mu;
  SettleTable timers;
  // A countdown for the whole folder: files present at start, lost events.
  std::optional<SteadyClock::time_point> sweep_deadline_;
  std::string sweep_reason_;
  // The ERP could not be reached: no pass before this.
  std::optional<SteadyClock::time_point> not_before_;
  // When the folder is next looked at for waiting files.
  SteadyClock::time_point next_check_;
  bool quit_ = false;
  std::condition_variable wake_;
};

// The watcher of the service: `folder` as configured, the component logger
// "watcher", the 5 s quiet time and the real importer. Touches nothing yet.
std::unique_ptr<Watcher> New(std::string folder);
// The same with the given seams (tests).
std::unique_ptr<Watcher> New(std::string folder, Options options);

// The event as logged: "%-13s %q", the operation names joined by "|" padded
// to 13 characters, a blank and the quoted path.
std::string EventText(const platform::FolderEvent& event);

}  // namespace watcher
