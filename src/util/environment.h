#pragma once
// The run mode: the value of APP_ENV, "production" when it is not set.

#include <string>

namespace util {

std::string Env();

// Production when APP_ENV is not set at all or is exactly "production".
bool IsProduction();

}  // namespace util
