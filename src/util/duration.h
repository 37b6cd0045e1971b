#pragma once
// The duration type of record fields and its text form ("1h30m", "-1.5h",
// "300ms"), as settings declare time spans.

#include <chrono>
#include <string_view>

#include "base/result.h"

namespace util {

// A time span in nanoseconds; the declared-defaults filler reads fields of
// this type as duration texts rather than as plain integers.
using Duration = std::chrono::nanoseconds;

// Reads an optional sign followed by one or more numbers, each with an
// optional decimal fraction and a unit: ns, us, µs (micro sign U+00B5 or
// Greek mu U+03BC), ms, s, m, h. The bare text "0" (with or without a sign) is
// zero. Fails for anything else, including a span beyond the 64-bit
// nanosecond range.
Result<Duration> ParseDuration(std::string_view text);

}  // namespace util
