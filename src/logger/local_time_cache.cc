/*
 * Converts moments to local time, asking the system only when the whole second differs from the
 * last one asked for.
 */
#include "logger/local_time_cache.h"

namespace logger {

platform::LocalTime LocalTimeCache::At(platform::TimePoint t) {
  // Floor keeps the fraction positive before 1970: -0.75 s gives second -1 and 250 ms.
  const auto second = std::chrono::floor<std::chrono::seconds>(t);
  if (second_ != second) {
    local_ = platform::ToLocalTime(second);
    second_ = second;
  }
  platform::LocalTime local = local_;
  local.nanosecond = static_cast<int>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t - second).count());
  return local;
}

}  // namespace logger
