#pragma once
// The ERP write tool of the passes of one process, kept from file to file
// and, in the service, from pass to pass until it has waited kToolIdleTime
// for the next file: the tool the program carries starts once (and loads
// the ERP's libraries and opens its connection once) for many files.
//
// The tool inherits the work area's lock when it starts (folder_lock.h), so
// the folder stays locked while the tool lives, also between passes: the
// session keeps the lock with it and hands it to the next pass, and another
// importer of the folder (a single -run, a second installation) finds it
// busy until the tool has ended, as it does during a pass. A tool left by a
// killed program still holds the lock until it has ended.
//
// Used by one pass at a time on its thread; the idle end runs on a thread of
// the session's own, EndIdleToolSessions on any thread.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/folder_lock.h"
#include "runner/runner.h"

namespace importer {

// How long the service's tool waits for the next file before it is ended.
inline constexpr std::chrono::seconds kToolIdleTime{60};

class ToolSession {
 public:
  // `idle_time` zero: the tool ends with each pass (single -run).
  explicit ToolSession(std::chrono::milliseconds idle_time);
  // Ends the tool (closing its input and waiting for its end) and gives up
  // the lock.
  ~ToolSession();
  ToolSession(const ToolSession&) = delete;
  ToolSession& operator=(const ToolSession&) = delete;

  // A pass on `work_area` begins: the lock the session kept for it, or
  // nullptr (the pass takes the lock itself).
  std::unique_ptr<platform::FolderLock> Resume(const std::filesystem::path& work_area);
  // The tool of the pass, between Resume and Pause.
  runner::Runner& tool() { return tool_; }
  // The pass is over. With its tool still running the session keeps `lock`
  // (which the tool holds too) and the tool waits for the next pass;
  // otherwise, or when the idle time is zero, the tool ends and the lock
  // goes.
  void Pause(const std::filesystem::path& work_area, std::unique_ptr<platform::FolderLock> lock);

 private:
  friend void EndIdleToolSessions();
  void IdleLoop();
  // Under mu_: ends the tool and gives up the lock.
  void EndLocked();

  const std::chrono::milliseconds idle_time_;
  std::mutex mu_;
  std::condition_variable wake_;
  runner::Runner tool_;
  std::unique_ptr<platform::FolderLock> lock_;
  std::filesystem::path work_area_;
  bool in_pass_ = false;
  bool quit_ = false;
  std::optional<std::chrono::steady_clock::time_point> idle_until_;
  std::thread idle_thread_;
};

// Ends the tool of every session that waits for its next pass: for the
// service's stop, so that no tool outlives the program. A session in a pass
// is left alone.
void EndIdleToolSessions();

}  // namespace importer
