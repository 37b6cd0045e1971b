#pragma once
// The run mode: the value of APP_ENV, "production" when it is not set. It sits
// with the settings because it is one: read from the process's environment
// instead of config.json.

#include <string>

namespace config {

std::string RunMode();

// Production when APP_ENV is not set at all or is exactly "production".
bool IsProduction();

}  // namespace config
