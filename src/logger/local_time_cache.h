#pragma once
// Local time for a stream of moments that mostly fall into the same second, as
// log lines do. Asking the OS for the local time is the costliest part of a
// log line; the calendar part of a second is kept and only the fraction is
// taken from each moment. The local date and offset cannot change inside a
// whole second, so the answer equals platform::ToLocalTime's. Not locked:
// each owner keeps its own and uses it under its own lock.

#include <chrono>
#include <optional>

#include "platform/local_time.h"

namespace logger {

class LocalTimeCache {
 public:
  platform::LocalTime At(platform::TimePoint t);

 private:
  std::optional<std::chrono::sys_seconds> second_;
  platform::LocalTime local_;
};

}  // namespace logger
