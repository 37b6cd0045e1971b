/*
 * Nothing is cached: the environment is asked on each call, and "Production" does not count.
 */
#include "config/run_mode.h"

#include "platform/system.h"

namespace config {

std::string RunMode() { return platform::GetEnvironment("APP_ENV").value_or("production"); }

bool IsProduction() { return RunMode() == "production"; }

}  // namespace config
