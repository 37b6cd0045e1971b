#pragma once
// The `status` command: the service's state at a glance, for an operator
// (lines), a program (-json) or a monitoring system (-check).

#include <string>

#include "cli/flags.h"

namespace status {

inline constexpr std::string_view kServiceName = "Lumeport";

// Declares the options of `status` in `flags`.
void DeclareOptions(cli::FlagSet& flags);

// Whether the options ask for output that a program reads, which nothing
// (no banner) may come before.
bool ForPrograms(const cli::FlagSet& flags);

// Prints the state of the working folder's service; gives the exit code.
int Run(const cli::FlagSet& flags);

}  // namespace status
