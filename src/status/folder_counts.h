#pragma once
// What waits in the watched folder and what lies in its "failed" folder, as
// the state shows it. A look only: nothing is created, moved or locked.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "status/state.h"

namespace status {

struct FolderCounts {
  std::uint64_t waiting = 0;
  std::optional<Seconds> oldest_waiting_since;  // the oldest one's last write
  std::uint64_t ignored = 0;
  std::string ignored_first;
  std::uint64_t failed_set_aside = 0;
  std::uint64_t failed_refused_rows = 0;
  std::uint64_t failed_in_doubt = 0;
};

// What a name in "failed" is: "<stamp>.refused-<name>" holds rows the ERP
// refused, "<stamp>.in-doubt-<name>" rows whose outcome is not known, any
// other file a whole import file set aside.
enum class FailedKind { kSetAside, kRefusedRows, kInDoubt };
FailedKind KindOfFailedName(std::string_view name);

// A file in the watched folder that is not imported counts as ignored once
// it has been left unchanged this long: a writer that puts a file under a
// temporary name and renames it a moment later is not warned about.
inline constexpr std::chrono::seconds kIgnoredAfter{60};

// `in_flight`: the name of the file a pass imports right now, which is
// claimed but not waiting; empty when none.
// `now`: seconds since 1970, for the age of ignored files.
FolderCounts CountFolders(const std::filesystem::path& watch, Seconds now,
                          std::string_view in_flight = {});

}  // namespace status
