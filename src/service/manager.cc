#include "service/manager.h"

#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

#include "importer/stop.h"
#include "platform/access.h"
#include "platform/event_log.h"
#include "platform/path_text.h"
#include "platform/shared_folder.h"
#include "platform/system.h"
#include "runner/runner.h"
#include "service/planted_programs.h"

namespace service {
namespace {

constexpr char kProgramName[] = "lumeport.exe";
// Where the ERP write tool is run from.
constexpr char kToolFolder[] = ".tmp";
constexpr char kConfigName[] = "config.json";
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
// How long the removal waits for a running service to stop: NSSM's wait
// after its Ctrl+C and some for the service manager.
constexpr std::chrono::milliseconds kStopForRemovalWait =
    kConsoleStopWait + std::chrono::seconds(10);
constexpr std::chrono::milliseconds kStopLookEvery{250};

// Whether the service manager says the service runs in some way: running,
// starting, stopping, paused. Not known without a service manager.
bool NotStopped(const platform::ServiceState& state) {
  return state.installed.value_or(false) && state.error.empty() && state.state != "stopped";
}

// The ERP's entry among the installed programs, as the ERP write tool
// finds the ERP (erpwritetool/ValidateAssembly.cs).
constexpr char kErpDisplayName[] = "JTL-Wawi";

// Why a shared folder is no place for the service's own; empty for none.
std::string SharedFolderText(const platform::SharedFolder& shared) {
  using Kind = platform::SharedFolder::Kind;
  const std::string folder = platform::PathText(shared.folder);
  switch (shared.kind) {
    case Kind::kNone:
      return "";
    case Kind::kProgramFiles:
      return folder +
             " is the folder of the installed programs, which Windows and every program "
             "share";
    case Kind::kProgramData:
      return folder + " is the folder of the programs' data, which every program shares";
    case Kind::kProfiles:
      return folder + " is the folder of the users' profiles";
    case Kind::kProfile:
      return "the current folder belongs to the profile " + folder +
             " of a user, who could rename it and put programs of their own in its place";
    case Kind::kErp:
      return "the current folder belongs to the installation folder of the ERP, " + folder;
  }
  return "";
}

}  // namespace

Manager::Manager(logger::Logger log, std::filesystem::path working_directory,
                 std::filesystem::path program_folder, nssm::Wrapper nssm, nssm::ProcessRunner run,
                 StateQuery query, Pause pause)
    : log_(std::move(log)),
      working_directory_(std::move(working_directory)),
      program_folder_(std::move(program_folder)),
      nssm_path_(working_directory_ / nssm::kFileName),
      program_path_(working_directory_ / kProgramName),
      nssm_(std::move(nssm)),
      run_(std::move(run)),
      query_(std::move(query)),
      pause_(std::move(pause)) {
  if (!query_) {
    query_ = [folder = working_directory_] {
      return platform::QueryServiceState(kServiceName, folder);
    };
  }
  if (!pause_) pause_ = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
}

Manager NewManager(nssm::Wrapper nssm) {
  auto executable = platform::ExecutablePath();
  return Manager(logger::New("Service Manager"), platform::WorkingDirectory().value_or("."),
                 executable.ok() ? executable->parent_path() : std::filesystem::path(),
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

std::string Manager::FolderRefusal() const {
  if (platform::IsRootOrSystemFolder(working_directory_)) {
    return fmt::format(
        "{} is the root of a drive or a folder of the operating system; create a folder of its "
        "own for Lumeport (for example C:\\Program Files\\Lumeport), put lumeport.exe there and "
        "run \"lumeport service -install\" in it",
        platform::PathText(working_directory_));
  }
  if (std::string shared =
          SharedFolderText(platform::FindSharedFolder(working_directory_, kErpDisplayName));
      !shared.empty()) {
    return shared +
           "; create a folder of its own for Lumeport (for example C:\\Program Files\\Lumeport), "
           "put lumeport.exe there and run \"lumeport service -install\" in it";
  }
  if (program_folder_.empty()) return "cannot tell in which folder the running program lies";
  std::error_code ec;
  if (!std::filesystem::equivalent(program_folder_, working_directory_, ec)) {
    return fmt::format(
        "the current folder {} is not the folder of the running program, {}; change into the "
        "program's folder and run \"lumeport service -install\" there",
        platform::PathText(working_directory_), platform::PathText(program_folder_));
  }
  return "";
}

std::string Manager::PlantedProgramsRefusal(const std::filesystem::path& watched_folder) const {
  std::vector<std::filesystem::path> own = {nssm_path_,
                                            runner::ToolPath(working_directory_).parent_path()};
  if (auto executable = platform::ExecutablePath(); executable.ok()) {
    own.push_back(executable.value());
  }
  auto planted = PlantedPrograms(working_directory_, own, watched_folder);
  if (!planted.ok()) return "cannot tell which programs the folder holds: " + planted.error();
  if (planted->empty()) return "";
  return PlantedProgramsText(planted.value());
}

bool Manager::Install(const std::filesystem::path& watched_folder) const {
  log_.Info(fmt::format("installing {} service", kServiceName));
  // The service runs whatever lies in this folder with the system's rights:
  // a folder that is not the program's own would give it someone else's
  // programs, and protecting a system folder would take it from the system.
  if (std::string refusal = FolderRefusal(); !refusal.empty()) {
    Report("unable to install service: " + refusal);
    return false;
  }
  // Asked before anything is touched: a service that runs holds nssm.exe
  // and the tool, which could not be written anew, and one that is only
  // installed would be refused by NSSM after the folder was changed.
  const platform::ServiceState before = query_();
  if (before.installed.value_or(false)) {
    Report(fmt::format(
        "unable to install service: the service {} is installed already ({}); to install it "
        "anew, run \"lumeport service -uninstall\" first",
        kServiceName, before.state));
    return false;
  }
  // The writing below replaces nssm.exe and the whole .tmp; anything else
  // of that kind would stay and be run or loaded by the service. The
  // administrator decides what it is, before anything is changed.
  if (std::string refusal = PlantedProgramsRefusal(watched_folder); !refusal.empty()) {
    Report("unable to install service: " + refusal);
    return false;
  }
  // Whatever the folder held before the installation may have been planted
  // by anyone who could write it then; the service gets only the programs
  // this one carries.
  if (platform::RunsCarriedServiceHost()) {
    if (Status renewed = nssm_.Renew(); !renewed.ok()) {
      Report("unable to install service: " + renewed.error());
      return false;
    }
  } else {
    nssm_.Extract();
  }
  if (Status renewed = runner::WriteToolAfresh(working_directory_); !renewed.ok()) {
    Report("unable to install service: " + renewed.error());
    return false;
  }
  // Where the service manager could not be asked, NSSM says it. It would
  // refuse the registration with a message about the service manager; the
  // operator wants to know what to do instead.
  if (!before.installed.has_value() &&
      RunNssm({"status", kServiceName}, platform::ProcessOptions::Output::kCapture,
              /*error_to_console=*/false)
          .failure.empty()) {
    Report(fmt::format(
        "unable to install service: the service {} is installed already; to install it anew, "
        "run \"lumeport service -uninstall\" first",
        kServiceName));
    return false;
  }
  if (Status protection = platform::ProtectFolder(working_directory_, watched_folder);
      !protection.ok()) {
    Report(
        "unable to install service: cannot protect the working directory from changes by other "
        "users: " +
        protection.error());
    return false;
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
  const std::filesystem::path tool = runner::ToolPath(working_directory_);
  std::filesystem::path record = tool;
  record += runner::kRecordSuffix;
  auto executable = platform::ExecutablePath();
  std::vector<std::filesystem::path> checked = {
      working_directory_,
      working_directory_ / kToolFolder,
      tool,
      record,
      working_directory_ / kConfigName,
      nssm_path_,
      executable.ok() ? executable.value() : program_path_};
  for (const auto& folder : checked) {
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
      "C:\\Program Files\\Lumeport; the ERP write tool is not run while others may change it",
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

bool Manager::StoppedForRemoval(const platform::ServiceState& state) const {
  log_.Info(fmt::format("stopping {} service before it is removed (it is {})", kServiceName,
                        state.state));
  // NSSM's own wait may end before the service has; what counts is what
  // the service manager says afterwards.
  (void)RunNssm({"stop", kServiceName}, platform::ProcessOptions::Output::kPassThrough,
                /*error_to_console=*/true);
  platform::ServiceState now = query_();
  for (auto waited = std::chrono::milliseconds(0); NotStopped(now) && waited < kStopForRemovalWait;
       waited += kStopLookEvery) {
    pause_(kStopLookEvery);
    now = query_();
  }
  if (!NotStopped(now)) return true;
  Report(fmt::format(
      "unable to uninstall service: the service {} does not stop (it is {}); stop it with "
      "\"lumeport service -stop\" and run \"lumeport service -uninstall\" again",
      kServiceName, now.state));
  return false;
}

bool Manager::Uninstall() const {
  log_.Info(fmt::format("uninstalling {} service", kServiceName));
  // Removed while it runs, a service only ends at the next restart of the
  // computer: until then it would import on, with nobody to stop it.
  if (const platform::ServiceState state = query_(); NotStopped(state)) {
    if (!StoppedForRemoval(state)) return false;
  }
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
