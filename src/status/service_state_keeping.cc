#include "status/service_state_keeping.h"

#include <fmt/format.h>

#include <atomic>

#include "config/config.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "status/folder_counts.h"
#include "status/keeper.h"
#include "status/state_file.h"

namespace status {

KeepServiceState::KeepServiceState(const logger::Logger& log) {
  auto folder = platform::WorkingDirectory();
  if (!folder.ok()) {
    log.Warn("the state for lumeport status is not kept: " + folder.error());
    return;
  }
  mark_ = platform::MarkServiceRunning(folder.value());
  if (!mark_) {
    log.Warn(
        fmt::format("another service seems to run in {}; lumeport status may not tell this one",
                    platform::PathText(folder.value())));
  }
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
  auto warned = std::make_shared<std::atomic<bool>>(false);
  seams.write = [dir = folder.value(), log, warned](const State& state) {
    Status written = WriteStateFile(dir, state);
    if (!written.ok() && !warned->exchange(true)) {
      log.Warn("cannot write the state for lumeport status: " + written.error());
    } else if (written.ok()) {
      warned->store(false);
    }
    return written;
  };
  const ReadState earlier = ReadStateFile(folder.value());
  Process().Start(std::move(seams), earlier.failure == ReadState::Failure::kNone
                                        ? std::optional<State>(earlier.state)
                                        : std::nullopt);
}

KeepServiceState::~KeepServiceState() = default;

void KeepServiceState::End() { Process().Stop(); }

}  // namespace status
