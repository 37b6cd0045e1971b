/*
 * Keeps nothing between calls: each asks the platform layer for APP_ENV again.
 */
#include "util/environment.h"

#include "platform/system.h"

namespace util {

std::string Env() { return platform::GetEnvironment("APP_ENV").value_or("production"); }

bool IsProduction() { return Env() == "production"; }

}  // namespace util
