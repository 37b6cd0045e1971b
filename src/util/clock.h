#pragma once
// The clock seam: components that care about dates take a Clock so that tests
// can cross midnight or age files without waiting.

#include <chrono>
#include <functional>

namespace util {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

inline TimePoint SystemNow() { return std::chrono::system_clock::now(); }

}  // namespace util
