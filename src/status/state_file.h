#pragma once
// The state file in the working folder: written whole under a temporary
// name, flushed and renamed over the old one, so that a reader finds the
// old state or the new one, never half of either.

#include <filesystem>

#include "base/result.h"
#include "status/state.h"

namespace status {

Status WriteStateFile(const std::filesystem::path& folder, const State& state);

struct ReadState {
  enum class Failure {
    kNone,
    kMissing,     // no state file
    kUnreadable,  // it, or the folder, cannot be read (an account without the right)
    kDamaged,     // read, but not a state record
  };
  Failure failure = Failure::kNone;
  State state;
  std::string error;  // why, when unreadable or damaged
};

// Reads without waiting: anything but a plain file (a link, a named pipe) is
// unreadable.
ReadState ReadStateFile(const std::filesystem::path& folder);

}  // namespace status
