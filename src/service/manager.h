#pragma once
// The service commands install, start, stop and uninstall: each runs the
// extracted NSSM with the arguments for the Windows service "Lumeport" and
// reports its own failures through the component logger "Service Manager".

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "nssm/nssm.h"
#include "platform/service_state.h"

namespace service {

inline constexpr char kServiceName[] = "Lumeport";

// What the service manager says of the service; platform::QueryServiceState
// outside of tests.
using StateQuery = std::function<platform::ServiceState()>;
// Waits between two looks at a stopping service.
using Pause = std::function<void(std::chrono::milliseconds)>;

class Manager {
 public:
  // `working_directory` is the folder the service will run in; NSSM and the
  // program are expected there under their fixed names. `program_folder`
  // holds the running program (empty when unknown): only there may the
  // service be installed.
  Manager(logger::Logger log, std::filesystem::path working_directory,
          std::filesystem::path program_folder, nssm::Wrapper nssm, nssm::ProcessRunner run,
          StateQuery query = nullptr, Pause pause = nullptr);

  // Writes nssm.exe and the ERP write tool anew from the carried copies,
  // protects the working directory (platform::ProtectFolder), leaving the
  // rights of `watched_folder` where it lies inside, then registers
  // and configures the service without starting it. False, after one line
  // on the console and an Error, when the working directory is not the
  // running program's own folder or is a root, system or shared folder, when
  // the folder holds programs or libraries it did not write, when a
  // program cannot be written or the protection fails, when the service
  // exists already or its registration fails; then nothing is registered. A
  // service the service manager knows already is refused before anything
  // in the folder is touched (a running one holds nssm.exe and the tool).
  // A failed configuration step is logged and the remaining steps still run.
  bool Install(const std::filesystem::path& watched_folder) const;
  // Logs one Error when others than the administrators may change the
  // working directory, .tmp, the ERP write tool or its record, config.json,
  // nssm.exe or the running program: they could make the service run their
  // programs. For every start that runs the tool.
  void CheckProtection() const;
  // Start, stop and removal show NSSM's own messages on the console and are
  // false, after a line on the console and an Error, when NSSM fails.
  bool Start() const;
  bool Stop() const;
  // Stops a service that the service manager says is running (or starting,
  // or paused) and waits until it has stopped, then removes it and has
  // nssm.exe deleted, even when the removal failed. A service that does not
  // stop is not removed: false, after a line naming "service -stop".
  bool Uninstall() const;

 private:
  struct Outcome {
    std::string failure;  // empty when NSSM ran and ended with exit code 0
    std::string output;   // NSSM's standard output when captured
  };
  Outcome RunNssm(const std::vector<std::string>& args, platform::ProcessOptions::Output output,
                  bool error_to_console) const;
  // Why the working directory is no place to install the service from;
  // empty when it is.
  std::string FolderRefusal() const;
  // Why the programs the folder holds forbid the installation: any that
  // the installation does not write anew, beside the running program (see
  // planted_programs.h); empty when there are none.
  std::string PlantedProgramsRefusal(const std::filesystem::path& watched_folder) const;
  // Logs `text` as an Error and shows it on the console.
  void Report(const std::string& text) const;
  // One configuration step of the installation.
  void Set(const std::string& parameter, const std::string& value) const;
  // Start, stop and remove: NSSM's output goes straight to the console; a
  // failure is reported as "unable to <action> service".
  bool Control(const std::vector<std::string>& args, const std::string& action) const;
  // Stops the service before its removal; false, after the line on the
  // console and an Error, when it is still not stopped.
  bool StoppedForRemoval(const platform::ServiceState& state) const;

  logger::Logger log_;
  std::filesystem::path working_directory_;
  std::filesystem::path program_folder_;
  std::filesystem::path nssm_path_;
  // Not the running executable: the service always starts lumeport.exe from
  // the folder the installation was run in.
  std::filesystem::path program_path_;
  nssm::Wrapper nssm_;
  nssm::ProcessRunner run_;
  StateQuery query_;
  Pause pause_;
};

// The manager for the current working directory, with its logger "Service
// Manager"; once, at start-up, after nssm::New.
Manager NewManager(nssm::Wrapper nssm);

}  // namespace service
