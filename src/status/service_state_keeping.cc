/*
 * Connects the process's keeper to the working folder: FolderSeams supplies its ways to count,
 * date and write, and Earlier the record it continues from. The mark in HeldMark and the flag
 * single_run_kept outlive the calls and tell later ones what this process already did. A service
 * takes the mark, constructs KeepServiceState and calls End; a single run brackets its pass with
 * BeginSingleRunState and EndSingleRunState.
 */
#include "status/service_state_keeping.h"

#include <fmt/format.h>

#include <atomic>
#include <optional>

#include "config/config.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "status/command.h"
#include "status/folder_counts.h"
#include "status/keeper.h"
#include "status/state_file.h"

namespace status {

namespace {

// Where the keeper of this process looks and writes, for the working
// folder `folder`.
Keeper::Seams FolderSeams(const std::filesystem::path& folder, const logger::Logger& log) {
  // Looked up once and copied into count_folders, so these seams stay with this folder.
  const std::filesystem::path watch =
      platform::PathFromText(config::New().trackingimport.WatchPath);
  Keeper::Seams seams;
  seams.pid = platform::CurrentProcessId();
  seams.local_date = [](util::TimePoint t) {
    const platform::LocalTime l = platform::ToLocalTime(t);
    return fmt::format("{:04}-{:02}-{:02}", l.year, l.month, l.day);
  };
  seams.count_folders = [watch](std::string_view in_flight) {
    return CountFolders(watch, ToSeconds(util::SystemNow()), in_flight);
  };
  // An atomic cannot be copied, so the lambda holds it through a shared pointer; copies of the
  // lambda then share one flag.
  auto warned = std::make_shared<std::atomic<bool>>(false);
  seams.write = [dir = folder, log, warned](const State& state) {
    Status written = WriteStateFile(dir, state);
    // exchange returns the old value, so only the first failure in a row is logged, and a success
    // arms the warning again: fail, fail, success, fail warns at the first and the fourth write.
    if (!written.ok() && !warned->exchange(true)) {
      log.Warn("cannot write the state for lumeport status: " + written.error());
    } else if (written.ok()) {
      warned->store(false);
    }
    return written;
  };
  return seams;
}

std::optional<State> Earlier(const std::filesystem::path& folder) {
  const ReadState earlier = ReadStateFile(folder);
  // A missing, unreadable or damaged file counts as no earlier state, so it does not keep a new
  // one from being kept.
  return earlier.failure == ReadState::Failure::kNone ? std::optional<State>(earlier.state)
                                                      : std::nullopt;
}

// Whether BeginSingleRunState began keeping.
std::atomic<bool> single_run_kept{false};

// The service's mark, once taken; kept until the process ends.
std::unique_ptr<platform::RunningMark>& HeldMark() {
  // Never deleted: a plain static unique_ptr would be destroyed during exit and give up the mark
  // before the process is gone.
  static auto* mark = new std::unique_ptr<platform::RunningMark>();
  return *mark;
}

}  // namespace

KeepServiceState::KeepServiceState(const logger::Logger& log) {
  auto folder = platform::WorkingDirectory();
  if (!folder.ok()) {
    log.Warn("the state for lumeport status is not kept: " + folder.error());
    return;
  }
  // Usually TakeServiceMark has filled this already; the test avoids asking for a second mark
  // while this process holds one.
  if (!HeldMark()) HeldMark() = platform::MarkServiceRunning(folder.value());
  if (!HeldMark()) {
    log.Warn(
        fmt::format("another service seems to run in {}; lumeport status may not tell this one",
                    platform::PathText(folder.value())));
  }
  Process().Start(FolderSeams(folder.value(), log), Earlier(folder.value()));
}

bool TakeServiceMark() {
  auto folder = platform::WorkingDirectory();
  if (!folder.ok()) return true;  // nothing to tell by; the service says why later
  HeldMark() = platform::MarkServiceRunning(folder.value());
  return HeldMark() != nullptr;
}

void BeginSingleRunState(const logger::Logger& log) {
  auto folder = platform::WorkingDirectory();
  if (!folder.ok()) return;
  // The service keeps the state of the folder it runs in.
  if (platform::QueryServiceState(kServiceName, folder.value()).running) return;
  Process().Begin(FolderSeams(folder.value(), log), Earlier(folder.value()), kKeptBySingleRun);
  // Set only after Begin, so that after either early return EndSingleRunState leaves the service's
  // file alone.
  single_run_kept = true;
}

void EndSingleRunState() {
  if (single_run_kept) (void)Process().WriteNow();
}

void RecordFailedStart(const logger::Logger& log) {
  // The keeper was already begun for the single run, so its state is written as it stands, not
  // begun again as the service's.
  if (single_run_kept) {
    (void)Process().WriteNow();
    return;
  }
  auto folder = platform::WorkingDirectory();
  if (!folder.ok()) return;
  // A service that holds the mark itself is the one whose start failed.
  if (!HeldMark() && platform::QueryServiceState(kServiceName, folder.value()).running) return;
  Process().Begin(FolderSeams(folder.value(), log), Earlier(folder.value()), kKeptByService);
  (void)Process().WriteNow();
}

KeepServiceState::~KeepServiceState() = default;

void KeepServiceState::End() { Process().Stop(); }

}  // namespace status
