#pragma once
// The `status` command: the service's state at a glance, for an operator
// (lines), a program (-json) or a monitoring system (-check).
//
// It reads only the state file of the working folder and asks the service
// manager; it needs no config.json and writes nothing, not even a log line,
// so that a monitoring agent may run it every minute under any account. The
// check keeps the plugin contract whatever happens: one line beginning with
// "LUMEPORT <OK|WARNING|CRITICAL|UNKNOWN> - " and an exit code of 0 to 3;
// -json always prints one JSON object.

#include <string>
#include <string_view>
#include <vector>

namespace status {

inline constexpr std::string_view kServiceName = "Lumeport";

// Runs `status` with the whole command line (`args[1]` is "status"); gives
// the exit code. Shows the banner itself for the lines form.
int Command(const std::vector<std::string>& args);

}  // namespace status
