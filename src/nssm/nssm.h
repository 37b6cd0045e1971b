#pragma once
// The NSSM service manager that the program carries inside itself: written to
// the working directory before the service commands run it, and deleted again
// when the service is removed. The registered service is hosted by that very
// file, so it stays there from installation until removal.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "platform/process.h"

namespace nssm {

// Addressed by its bare name: it resolves against the working directory.
inline constexpr char kFileName[] = "nssm.exe";

// How child processes are started; platform::RunProcess outside of tests.
using ProcessRunner = std::function<Result<platform::ProcessResult>(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const platform::ProcessOptions& options)>;

// Service operations start their children without a window of their own, so
// that nothing flashes up on the server's desktop.
void PrepareBackgroundCommand(platform::ProcessOptions& options);

class Wrapper {
 public:
  Wrapper(logger::Logger log, ProcessRunner run);

  // Makes sure nssm.exe exists in the working directory. An existing file is
  // used as it is, whatever its content. Ends the process through Fatal when
  // the file cannot be written.
  void Extract() const;

  // Deletes whatever lies at nssm.exe and writes the carried NSSM there: a
  // file that was there before the installation may have been put there by
  // anyone who could write the folder then.
  Status Renew() const;

  // Has nssm.exe deleted, if it exists, by a separate process that is not
  // waited for and may outlive the program. False when that process cannot
  // be started (the failure is logged; the file stays).
  bool Remove() const;

 private:
  logger::Logger log_;
  ProcessRunner run_;
};

// The wrapper with its component logger "NSSM"; once, at start-up.
Wrapper New();

}  // namespace nssm
