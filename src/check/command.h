#pragma once
// The `check` command: without files, the set-up before the first import
// (setup_check.h); with files, each read as the import would read it
// (file_check.h). Either way nothing is logged, no default config.json is
// written, no import file is claimed or moved, and `check FILE…` does not
// ask the ERP.

#include "cli/flags.h"

namespace check {

// Declares the options of `check` in `flags`.
void DeclareOptions(cli::FlagSet& flags);

// Whether the output is for a program (-json), which nothing may come before.
bool ForPrograms(const cli::FlagSet& flags);

// The banner's title for the form the arguments ask for.
const char* Title(const cli::FlagSet& flags);

// Runs the form the parsed `flags` ask for; gives the exit code.
int Run(const cli::FlagSet& flags);

}  // namespace check
