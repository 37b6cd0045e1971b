#include "service/manager.h"

#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <string>
#include <utility>

#include "importer/stop.h"
#include "platform/access.h"
#include "platform/event_log.h"
#include "platform/path_text.h"
#include "platform/system.h"

namespace service {
namespace {

constexpr char kProgramName[] = "lumeport.exe";
// Where the ERP write tool is run from.
constexpr char kToolFolder[] = ".tmp";
constexpr char kServiceParameters[] = "service --run";
// What an administrator reads in the services console: what the service
// does, in the language of the people who run it.
constexpr char kServiceDescription[] =
    "Liest Sendungsnummern aus den CSV-Dateien des Importordners und schreibt sie in die "
    "Versanddaten der JTL-Wawi.";
// How long NSSM waits after its Ctrl+C before it ends the program by force:
// the stop's grace time for the row in flight and a little for the end.
// NSSM's own default, 1.5 s, would cut a row off in the middle.
constexpr std::chrono::milliseconds kConsoleStopWait =
    importer::kStopGrace + std::chrono::seconds(5);

}  // namespace

Manager::Manager(logger::Logger log, std::filesystem::path working_directory, nssm::Wrapper nssm,
                 nssm::ProcessRunner run)
    : log_(std::move(log)),
      working_directory_(std::move(working_directory)),
      nssm_path_(working_directory_ / nssm::kFileName),
      program_path_(working_directory_ / kProgramName),
      nssm_(std::move(nssm)),
      run_(std::move(run)) {}

Manager NewManager(nssm::Wrapper nssm) {
  return Manager(logger::New("Service Manager"), platform::WorkingDirectory().value_or("."),
                 std::move(nssm), platform::RunProcess);
}

Manager::Outcome Manager::RunNssm(const std::vector<std::string>& args,
                                  platform::ProcessOptions::Output output,
                                  bool error_to_console) const {
  platform::ProcessOptions options;
  options.output = output;
  // NSSM says why it failed on its standard error only.
  options.error_to_console = error_to_console;
  nssm::PrepareBackgroundCommand(options);
  // What we wrote so far must come before anything NSSM writes itself.
  std::cout.flush();
  auto result = run_(nssm_path_, args, options);
  if (!result.ok()) return {result.error(), ""};
  if (!result->exited || result->exit_code != 0) {
    return {platform::ExitText(result.value()), std::move(result->output)};
  }
  return {"", std::move(result->output)};
}

void Manager::Set(const std::string& parameter, const std::string& value) const {
  Outcome run = RunNssm({"set", kServiceName, parameter, value},
                        platform::ProcessOptions::Output::kCapture, /*error_to_console=*/false);
  if (!run.failure.empty()) {
    log_.Error(
        fmt::format("unable to configure service({}): {}\n{}", parameter, run.failure, run.output));
  }
}

void Manager::Report(const std::string& text) const {
  log_.Error(text);
  std::cout << text << std::endl;
}

bool Manager::Install() const {
  log_.Info(fmt::format("installing {} service", kServiceName));
  nssm_.Extract();
  // NSSM would refuse the registration with a message about the service
  // manager; the operator wants to know what to do instead.
  if (RunNssm({"status", kServiceName}, platform::ProcessOptions::Output::kCapture,
              /*error_to_console=*/false)
          .failure.empty()) {
    Report(fmt::format(
        "unable to install service: the service {} is installed already; to install it anew, "
        "run \"lumeport service -uninstall\" first",
        kServiceName));
    return false;
  }
  if (Status protection = platform::ProtectFolder(working_directory_); !protection.ok()) {
    log_.Error("cannot protect the working directory from changes by other users: " +
               protection.error());
  }
  Outcome registration = RunNssm({"install", kServiceName, platform::PathText(program_path_)},
                                 platform::ProcessOptions::Output::kCapture,
                                 /*error_to_console=*/true);
  if (!registration.failure.empty()) {
    log_.Error(fmt::format("unable to install service: {}\n{}", registration.failure,
                           registration.output));
    std::cout << "unable to install service: " << registration.failure << std::endl;
    return false;
  }
  std::cout << registration.output << std::flush;
  // Without it the event viewer shows no text for the program's entries.
  if (Status source = platform::RegisterEventLogSource(program_path_); !source.ok()) {
    log_.Error(source.error());
  }
  Set("AppDirectory", platform::PathText(working_directory_));
  Set("AppParameters", kServiceParameters);
  Set("Description", kServiceDescription);
  Set("AppStopMethodConsole", std::to_string(kConsoleStopWait.count()));
  return true;
}

void Manager::CheckProtection() const {
  std::vector<std::string> open;
  for (const auto& folder : {working_directory_, working_directory_ / kToolFolder}) {
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) continue;
    Result<bool> others = platform::OthersMayWrite(folder);
    if (!others.ok()) {
      open.push_back(platform::PathText(folder) + " (" + others.error() + ")");
    } else if (others.value()) {
      open.push_back(platform::PathText(folder));
    }
  }
  if (open.empty()) return;
  log_.Error(fmt::format(
      "users who are not administrators may be able to change {}: they could replace the "
      "programs that the service runs with its rights, or read the ERP password; run "
      "\"lumeport service -install\" in that folder again, which protects it, or install under "
      "C:\\Program Files\\Lumeport",
      fmt::join(open, " and ")));
}

bool Manager::Control(const std::vector<std::string>& args, const std::string& action) const {
  Outcome run = RunNssm(args, platform::ProcessOptions::Output::kPassThrough,
                        /*error_to_console=*/true);
  if (run.failure.empty()) return true;
  Report(fmt::format("unable to {} service: {}", action, run.failure));
  return false;
}

bool Manager::Start() const {
  log_.Info(fmt::format("starting {} service", kServiceName));
  return Control({"start", kServiceName}, "start");
}

bool Manager::Stop() const {
  log_.Info(fmt::format("stopping {} service", kServiceName));
  return Control({"stop", kServiceName}, "stop");
}

bool Manager::Uninstall() const {
  log_.Info(fmt::format("uninstalling {} service", kServiceName));
  const bool removed = Control({"remove", kServiceName, "confirm"}, "uninstall");
  // The source goes with the service it was registered for.
  if (removed) {
    if (Status source = platform::UnregisterEventLogSource(); !source.ok()) {
      log_.Error(source.error());
    }
  }
  nssm_.Remove();
  return removed;
}

}  // namespace service
