#pragma once
// The keeper of the service's state: the importer's passes, the watcher,
// the mail sender and the logger tell it what changes, and it writes the
// state file (state_file.h) from a thread of its own, so that no caller
// waits for the disk. Changes close together are written together, at most
// one write per `min_gap`; with no change the state is written again every
// `heartbeat`, so that its age tells whether the service still lives.
//
// Any thread may call every operation. Before Start the keeper only records;
// it writes nothing, so commands that keep no state pay nothing.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "importer/importer.h"
#include "importer/progress.h"
#include "status/folder_counts.h"
#include "status/state.h"
#include "util/clock.h"

namespace status {

inline constexpr std::chrono::seconds kHeartbeat{30};
inline constexpr std::chrono::milliseconds kMinGap{1000};

class Keeper {
 public:
  struct Seams {
    util::Clock now = util::SystemNow;
    // The local date "YYYY-MM-DD" of a moment, for the counts of the day.
    std::function<std::string(util::TimePoint)> local_date;
    // Given the name of the file in flight (empty when none).
    std::function<FolderCounts(std::string_view in_flight)> count_folders;
    std::function<Status(const State&)> write;
    std::int64_t pid = 0;
    std::chrono::milliseconds heartbeat = kHeartbeat;
    std::chrono::milliseconds min_gap = kMinGap;
  };

  Keeper() = default;
  ~Keeper();
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  // Takes over what an earlier run left (`earlier`: the last import, the
  // counts of the day, the last error) and starts writing.
  void Start(Seams seams, std::optional<State> earlier);
  // The same for a state written once, at the end (`single -run`), without
  // a heartbeat: no thread; WriteNow writes. It also takes over an ERP
  // outage that goes on, with its beginning.
  void Begin(Seams seams, std::optional<State> earlier, std::string_view kept_by);
  // Writes the state now, on the calling thread.
  Status WriteNow();
  // Writes the state once more, now, and ends the writing thread.
  void Stop();

  // How far the pass is with a file (importer::ProgressHook).
  void Progress(const importer::FileProgress& progress);
  void PassEnded(const importer::PassResult& pass);
  void OutageBegan(OutageKind kind, util::TimePoint since, std::string_view message);
  void OutageEnded(OutageKind kind);
  void ErrorLogged(util::TimePoint at, std::string_view text);
  // Why no error mail goes out (errormail::MailsOffBecause); empty: they do.
  void MailsOff(std::string_view because);

  // A copy of the state as it would be written now (tests).
  State Snapshot();

 private:
  void Run();
  void Changed();                     // under mu_
  void RollDay(util::TimePoint now);  // under mu_

  std::mutex mu_;
  std::mutex write_mu_;  // one write of the file at a time
  std::condition_variable wake_;
  State state_;
  Seams seams_;
  bool started_ = false;
  bool dirty_ = false;
  bool stop_ = false;
  // The file whose progress was last told, and its counts then.
  std::string progress_file_;
  std::size_t progress_done_ = 0;
  std::size_t progress_refused_ = 0;
  std::thread thread_;
};

// The process's keeper; never destroyed.
Keeper& Process();

// The seconds since 1970 of a moment.
Seconds ToSeconds(util::TimePoint t);

}  // namespace status
