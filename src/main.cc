// Lumeport's entry: the fixed start-up sequence, then one command.

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "banner/banner.h"
#include "check/command.h"
#include "cli/console_color.h"
#include "cli/flags.h"
#include "cli/usage.h"
#include "cli/version_info.h"
#include "config/config.h"
#include "config/run_mode.h"
#include "config/settings_check.h"
#include "doc/server.h"
#include "errormail/errormail.h"
#include "importer/importer.h"
#include "importer/progress.h"
#include "importer/stop.h"
#include "logger/logger.h"
#include "nssm/nssm.h"
#include "platform/console_line.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "service/manager.h"
#include "service/service.h"
#include "status/command.h"
#include "status/keeper.h"
#include "status/service_state_keeping.h"
#include "util/clock.h"
#include "util/exit_codes.h"
#include "version.h"

namespace {

cli::FlagSet ServiceFlags() {
  cli::FlagSet flags("service");
  flags.Bool("run", "run Lumeport as service");
  flags.Bool("install", "install Lumeport service");
  flags.Bool("start", "start Lumeport Service");
  flags.Bool("stop", "stop Lumeport service");
  flags.Bool("uninstall", "uninstall Lumeport service");
  return flags;
}

// Whether `service` with these arguments runs the service (an option error
// is told later, in its place).
bool SelectsRun(const std::vector<std::string>& args) {
  cli::FlagSet flags = ServiceFlags();
  std::ostringstream told_later;
  return flags.Parse(std::vector<std::string>(args.begin() + 2, args.end()), told_later) ==
             cli::FlagSet::Outcome::kParsed &&
         flags.Get("run");
}

[[noreturn]] void Usage(const std::string& program) {
  cli::PrintUsage(program);
  platform::ExitProcess(exit_codes::kUsage);
}

// Parses the options of a subcommand; ends the process on help or error.
void ParseOptions(cli::FlagSet& set, const std::vector<std::string>& args) {
  std::vector<std::string> rest(args.begin() + 2, args.end());
  switch (set.Parse(rest, std::cerr)) {
    case cli::FlagSet::Outcome::kParsed:
      return;
    case cli::FlagSet::Outcome::kHelp:
      platform::ExitProcess(exit_codes::kDone);
    case cli::FlagSet::Outcome::kError:
      platform::ExitProcess(exit_codes::kOptionError);
  }
}

// One import pass. Anything unexpected that escapes the pass is logged as
// an error instead of ending the process without a word, and the pass then
// counts as not through.
importer::PassResult RunSinglePass(const logger::Logger& log) {
  try {
    auto imp = importer::New();
    // Someone watches: show how far the pass is. Never for the service,
    // scheduled tasks or pipes, and never in the log.
    std::optional<importer::StatusLine> status;
    if (platform::StdoutIsConsole()) {
      status.emplace(std::chrono::steady_clock::now, platform::ShowConsoleLine);
    }
    // The rows of the day, for the state the run leaves.
    imp->ReportProgress([&status](const importer::FileProgress& p) {
      status::Process().Progress(p);
      if (status) status->Update(p);
    });
    importer::PassResult pass = imp->Import();
    status::Process().PassEnded(pass);
    if (pass.erp_unreachable) {
      status::Process().OutageBegan(status::OutageKind::kErp, util::SystemNow(), pass.erp_message);
    } else if (!pass.busy && !pass.blocked && !pass.refused) {
      status::Process().OutageEnded(status::OutageKind::kErp);
    }
    return pass;
  } catch (const std::exception& e) {
    log.Error(fmt::format("import pass ended by an unexpected failure: {}", e.what()));
  } catch (...) {
    log.Error("import pass ended by an unexpected failure");
  }
  importer::PassResult broken;
  broken.interrupted = true;
  return broken;
}

// Commands that import, or set up a service that will, first make sure the
// settings they need are there: a missing user key or a misspelt folder
// would otherwise import nothing, or book every row under user 0, in silence.
// `starts`: the command is a start of the import (not an installation), whose
// failure the state shows.
void CheckSettings(const logger::Logger& log, bool starts = true) {
  const config::Config& cfg = config::New();
  for (const std::string& warning : config::UnknownSettingWarnings(cfg)) {
    std::cout << "warning: " << warning << std::endl;
  }
  const std::vector<std::string> problems = config::SettingProblems(cfg);
  if (problems.empty()) return;
  for (const std::string& problem : problems) {
    log.Error(problem, logger::Event::kConfigUnreadable);
    std::cout << "error: " << problem << std::endl;
  }
  std::cout << "please correct config.json; nothing was done" << std::endl;
  if (starts) status::RecordFailedStart(log);
  errormail::ExitAfterMails(exit_codes::kConfigError);
}

// Says once, at the start of a command that imports, when no error mail
// will go out whatever happens; `status` shows it too. Settings are no
// outage of the mail server.
void SayWhetherMailsGo(const logger::Logger& log) {
  const std::string off = errormail::MailsOffBecause();
  status::Process().MailsOff(off);
  // Not where the mail level asks for none: that is a choice.
  if (!off.empty() && off == errormail::MailSettingsProblem()) {
    log.Info("error mails are off: " + off + "; errors are only logged");
  }
}

// A single -run leaves the state of its pass before the pass's mails go, for
// a status asked meanwhile, and again once they went: a mail server found out
// of reach then is part of it.
void EndSingleRunAndItsMails() {
  status::EndSingleRunState();
  errormail::Flush();
  status::EndSingleRunState();
}

}  // namespace

int main(int argc, char** argv) {
  const auto start = util::SystemNow();
  platform::RestrictLibrarySearch();
  platform::InitConsoleStreams();
  const std::vector<std::string> args = platform::CommandLineArguments(argc, argv);

  // Start-up, in this order.
  cli::DetectColor(args);
  // A monitoring agent runs `status` every minute, under any account and in
  // any folder: it reads the state and asks the service manager, so it
  // comes before the rest of the start-up, which opens the log and writes a
  // default config.json where there is none.
  if (args.size() >= 2 && args[1] == "status") platform::ExitProcess(status::Command(args));
  // A second service in one folder would import beside the first and write
  // the same state in turn: it ends at once, before the start-up writes
  // anything.
  if (args.size() >= 2 && args[1] == "service" && SelectsRun(args) && !status::TakeServiceMark()) {
    const auto folder = platform::WorkingDirectory();
    std::cout << fmt::format(
                     "another Lumeport service runs in {}; this one ends and changes nothing",
                     folder.ok() ? platform::PathText(folder.value()) : std::string("this folder"))
              << std::endl;
    platform::ExitProcess(exit_codes::kServiceRunsAlready);
  }
  errormail::Init();
  // A check changes nothing it looks at: it runs before the loggers open the
  // day's log and before the configuration's first start writes a default
  // file, and it sets up no error mails.
  if (args.size() >= 2 && args[1] == "check") {
    cli::FlagSet check_flags("check");
    check::DeclareOptions(check_flags);
    ParseOptions(check_flags, args);
    if (!check::ForPrograms(check_flags)) banner::Show(check::Title(check_flags));
    platform::ExitProcess(check::Run(check_flags));
  }
  // Every error is also the state's last one; a mail that cannot be sent
  // is an outage of the mail server until one can.
  logger::SetNotifier([](std::string_view level, std::string_view text, logger::Event event,
                         logger::MailFailureReport report) {
    status::Process().ErrorLogged(util::SystemNow(), text);
    errormail::Send(level, text, event, std::move(report));
  });
  errormail::SetDeliveryHook([](const Status& sent) {
    if (sent.ok()) {
      status::Process().OutageEnded(status::OutageKind::kMailServer);
    } else {
      status::Process().OutageBegan(status::OutageKind::kMailServer, util::SystemNow(),
                                    sent.error());
    }
  });
  // A log that cannot be written stops every row until a line reaches it
  // again: an outage of its own.
  logger::SetLogWritableHook([](std::string_view unwritable_because) {
    if (unwritable_because.empty()) {
      status::Process().OutageEnded(status::OutageKind::kLog);
    } else {
      status::Process().OutageBegan(status::OutageKind::kLog, util::SystemNow(),
                                    unwritable_because);
    }
  });
  doc::Init();
  nssm::Wrapper nssm_wrapper = nssm::New();
  service::Manager service_manager = service::NewManager(nssm_wrapper);
  logger::Logger log = logger::New("Lumeport");
  config::New();
  auto version = cli::ResolveVersion(version::kBuildVersion, version::kBuildDate, start);
  log.Info("log started for version " + version.version);
  log.Info("running in " + config::RunMode() + " mode");

  // Dispatch.
  cli::FlagSet service_flags = ServiceFlags();
  cli::FlagSet single_flags("single");
  single_flags.Bool("run", "onetime tracking info import runner");

  const std::string program = args.empty() ? "lumeport" : args[0];
  if (args.size() < 2) Usage(program);
  log.Info(fmt::format("running Lumeport with command line {}", fmt::join(args, " ")));

  const std::string& command = args[1];
  if (command == "-v" || command == "--version") {
    cli::PrintVersion(version.version, version.build_date);
  } else if (command == "doc") {
    banner::Show("documentation");
    doc::Run();
  } else if (command == "single") {
    ParseOptions(single_flags, args);
    if (!single_flags.Get("run")) Usage(program);
    logger::TidyClosedDays();
    banner::Show("onetime tracking info import runner");
    // A scheduled run leaves the state of its pass for `status`.
    status::BeginSingleRunState(log);
    CheckSettings(log);
    SayWhetherMailsGo(log);
    // The service says so when its folder is missing; a one-time import must
    // not report "files imported: 0" as success instead.
    const std::string& watch = config::New().trackingimport.WatchPath;
    if (std::error_code ec; !std::filesystem::is_directory(platform::PathFromText(watch), ec)) {
      const std::string text =
          fmt::format("cannot import: the watched folder {} does not exist", watch);
      log.Error(text);
      std::cout << text << std::endl;
      EndSingleRunAndItsMails();
      errormail::ExitAfterMails(exit_codes::kImportIncomplete);
    }
    // A stop lets the row in flight finish; the pass is then incomplete.
    importer::StopPassOnSignal(exit_codes::kImportIncomplete);
    const importer::PassResult pass = RunSinglePass(log);
    // The errors of the pass may still wait for their mail: sent before the
    // result line, so that the line means the command is done.
    EndSingleRunAndItsMails();
    if (pass.busy) {
      if (pass.busy_reason.empty()) {
        std::cout << "another import of the watched folder is running; nothing was imported"
                  << std::endl;
      } else {
        std::cout << pass.busy_reason << "; nothing was imported" << std::endl;
      }
      errormail::ExitAfterMails(exit_codes::kFolderBusy);
    }
    // What the pass did, for whoever ran it by hand, and in the log for
    // whoever judges a scheduled run from it.
    auto tell = [&log](const std::string& line) {
      log.Info(line);
      std::cout << line << std::endl;
    };
    tell(fmt::format("files imported: {}, rows written: {}, rows refused: {}, files set aside: {}",
                     pass.files_archived, pass.rows_written, pass.rows_failed,
                     pass.files_set_aside));
    // Not worth waiting for here: a scheduled run comes again anyway.
    if (pass.erp_unreachable) {
      tell(
          "the ERP could not be reached, not everything was imported; the files wait for the "
          "next run: " +
          pass.erp_message);
    }
    // A scheduled one-time import must not report a set-aside file, a failed
    // row, a stop or an ERP out of reach as success.
    if (!pass.clean()) errormail::ExitAfterMails(exit_codes::kImportIncomplete);
  } else if (command == "service") {
    ParseOptions(service_flags, args);
    if (service_flags.Get("run")) {
      logger::TidyClosedDays();
      banner::Show("service manager");
      CheckSettings(log);
      SayWhetherMailsGo(log);
      service_manager.CheckProtection();
      service::New().Run();
    } else if (service_flags.Get("install")) {
      banner::Show("service manager");
      CheckSettings(log, /*starts=*/false);
      const std::filesystem::path watched =
          platform::PathFromText(config::New().trackingimport.WatchPath);
      if (!service_manager.Install(watched)) {
        errormail::ExitAfterMails(exit_codes::kServiceCommandFailed);
      }
    } else if (service_flags.Get("start")) {
      banner::Show("service manager");
      if (!service_manager.Start()) errormail::ExitAfterMails(exit_codes::kServiceCommandFailed);
    } else if (service_flags.Get("stop")) {
      banner::Show("service manager");
      if (!service_manager.Stop()) errormail::ExitAfterMails(exit_codes::kServiceCommandFailed);
    } else if (service_flags.Get("uninstall")) {
      banner::Show("service manager");
      if (!service_manager.Uninstall())
        errormail::ExitAfterMails(exit_codes::kServiceCommandFailed);
    } else {
      Usage(program);
    }
  } else {
    Usage(program);
  }
  errormail::ExitAfterMails(exit_codes::kDone);
}
