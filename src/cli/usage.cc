/*
 * Prints the command line's help and version texts to standard output, each under its own banner;
 * neither function ends the process, so exiting and the exit code are left to the caller.
 */
#include "cli/usage.h"

#include <iostream>

#include "banner/banner.h"

namespace cli {

void PrintUsage(const std::string& program) {
  banner::Show("usage information");
  std::cout << "Usage: " << program << " subcommand options\n"
            << "expected 'service', 'single', 'status', 'check' or 'doc' subcommands\n"
            << "try subcommand --help\n"
            << "-v: print version info\n";
}

void PrintVersion(const std::string& version, const std::string& build_date) {
  banner::Show("version/build information");
  std::cout << "Version: " << version << "\n"
            << "Builddate: " << build_date << "\n";
}

}  // namespace cli
