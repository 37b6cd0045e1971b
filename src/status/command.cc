#include "status/command.h"

#include <fmt/format.h>

#include <iostream>
#include <optional>
#include <sstream>

#include "banner/banner.h"
#include "cli/flags.h"
#include "platform/path_text.h"
#include "platform/service_state.h"
#include "platform/system.h"
#include "status/check.h"
#include "status/keeper.h"
#include "status/report.h"
#include "status/state_file.h"
#include "util/clock.h"
#include "util/duration.h"
#include "util/exit_codes.h"

namespace status {
namespace {

// What the caller reads: a person, a program, a monitoring system.
enum class Form { kLines, kJson, kCheck };

constexpr const char* kTextOptions[] = {"stale", "outage", "waiting"};

void DeclareOptions(cli::FlagSet& flags) {
  flags.Bool("json", "print the state as one JSON object");
  flags.Bool("check",
             "print one line for monitoring and exit with 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN");
  flags.Text("stale", "5m", "with -check: CRITICAL when the service's state is older");
  flags.Text("outage", "15m", "with -check: CRITICAL when an outage lasts longer, WARNING before");
  flags.Text("waiting", "15m", "with -check: WARNING when a file has waited longer");
}

// The form the options ask for, found before they are parsed, so that even
// an option error is answered in the form its reader understands. Follows
// the parser's rules of where options end.
Form FormOf(const std::vector<std::string>& options) {
  bool json = false;
  bool check = false;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& arg = options[i];
    if (arg == "--" || arg.size() < 2 || arg[0] != '-') break;
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const bool off = value && (*value == "0" || *value == "f" || *value == "F" ||
                               *value == "false" || *value == "False" || *value == "FALSE");
    if (name == "check") check = !off;
    if (name == "json") json = !off;
    for (const char* text_option : kTextOptions) {
      if (name == text_option && !value) ++i;  // its value follows
    }
  }
  return check ? Form::kCheck : json ? Form::kJson : Form::kLines;
}

// A threshold option's value in seconds; the message when it is none.
Result<std::chrono::seconds> ThresholdOption(const cli::FlagSet& flags, const std::string& name) {
  const std::string text = flags.GetText(name);
  auto parsed = util::ParseDuration(text);
  if (!parsed.ok() || parsed.value().count() < 0) {
    return Error{
        fmt::format("invalid value \"{}\" for -{}: a time span such as 90s, 5m or 1h is "
                    "expected",
                    text, name)};
  }
  return std::chrono::duration_cast<std::chrono::seconds>(parsed.value());
}

// Says that there is no answer, in the form asked for; gives the exit code.
int NoAnswer(Form form, const std::string& why, int exit_code,
             const std::optional<platform::ServiceState>& service = std::nullopt) {
  switch (form) {
    case Form::kCheck:
      std::cout << CheckWithoutState(why).line << std::endl;
      return kCheckUnknown;
    case Form::kJson:
      std::cout << NoStateJson(why, service, ToSeconds(util::SystemNow())) << std::endl;
      return exit_code;
    case Form::kLines:
      // What the service manager knows helps find out why there is none.
      if (service) std::cout << ServiceLine(*service) << "\n";
      std::cout << why << std::endl;
      return exit_code;
  }
  return exit_code;
}

// Why there is no state to show, and what to do about it.
std::string NoStateText(const ReadState& read, const std::filesystem::path& folder) {
  const std::string where = platform::PathText(folder);
  switch (read.failure) {
    case ReadState::Failure::kMissing:
      return fmt::format(
          "no state in {} yet: the service has not run in this folder ({} is missing); run "
          "status in Lumeport's working folder",
          where, kStateFileName);
    case ReadState::Failure::kUnreadable:
      return fmt::format(
          "cannot read the state in {}: {}; run status as an account that may read {}", where,
          read.error, kStateFileName);
    case ReadState::Failure::kDamaged:
      return fmt::format(
          "cannot read the state in {}: {} is not a state Lumeport wrote ({}); a running service "
          "writes it again within {} s",
          where, kStateFileName, read.error, kHeartbeat.count());
    case ReadState::Failure::kNone:
      break;
  }
  return fmt::format("cannot read the state in {}: {}", where, read.error);
}

int Run(Form form, const std::vector<std::string>& options) {
  cli::FlagSet flags("status");
  DeclareOptions(flags);
  std::ostringstream parser_says;
  switch (flags.Parse(options, parser_says)) {
    case cli::FlagSet::Outcome::kParsed:
      break;
    case cli::FlagSet::Outcome::kHelp:
      std::cerr << parser_says.str() << std::flush;
      return exit_codes::kDone;
    case cli::FlagSet::Outcome::kError: {
      if (form == Form::kLines) {
        std::cerr << parser_says.str() << std::flush;
        return exit_codes::kOptionError;
      }
      const std::string said = parser_says.str();
      return NoAnswer(form, said.substr(0, said.find('\n')) + "; status -h lists the options",
                      exit_codes::kOptionError);
    }
  }
  // Read in every form: a limit mistyped in a script is found before the
  // monitoring system gets it.
  Thresholds limits;
  for (auto [name, field] : {std::pair{"stale", &limits.stale}, std::pair{"outage", &limits.outage},
                             std::pair{"waiting", &limits.waiting}}) {
    auto value = ThresholdOption(flags, name);
    if (!value.ok()) return NoAnswer(form, value.error(), exit_codes::kOptionError);
    *field = value.value();
  }
  // A program reads -json and -check: nothing may come before them.
  if (form == Form::kLines) banner::Show("service state");

  const auto folder = platform::WorkingDirectory();
  if (!folder.ok()) {
    return NoAnswer(form, "cannot tell the working folder: " + folder.error(),
                    exit_codes::kNoState);
  }
  Reading reading;
  reading.service = platform::QueryServiceState(kServiceName, folder.value());
  const ReadState read = ReadStateFile(folder.value());
  if (read.failure != ReadState::Failure::kNone) {
    return NoAnswer(form, NoStateText(read, folder.value()), exit_codes::kNoState, reading.service);
  }
  reading.state = read.state;
  reading.now = ToSeconds(util::SystemNow());
  switch (form) {
    case Form::kCheck: {
      // A service's state without knowing whether the service runs (an
      // account that may not look at its mark) is no verdict: "not running"
      // would be a false alarm, and a stale state a late one.
      if (reading.state.KeptByService() && !reading.service.running &&
          !reading.service.error.empty()) {
        std::cout
            << CheckWithoutState(
                   fmt::format(
                       "cannot tell whether the service runs: {}; run status as the service's "
                       "account or as an administrator",
                       reading.service.error))
                   .line
            << std::endl;
        return kCheckUnknown;
      }
      const CheckResult result = Check(reading.state, reading.service.running, reading.now, limits);
      std::cout << result.line << std::endl;
      return result.code;
    }
    case Form::kJson:
      std::cout << ReportJson(reading) << std::endl;
      break;
    case Form::kLines:
      std::cout << ReportText(reading) << std::flush;
      break;
  }
  return exit_codes::kDone;
}

}  // namespace

int Command(const std::vector<std::string>& args) {
  const std::vector<std::string> options(args.begin() + std::min<std::size_t>(2, args.size()),
                                         args.end());
  const Form form = FormOf(options);
  // Whatever goes wrong, a monitoring system gets a line it understands and
  // a program an object.
  try {
    return Run(form, options);
  } catch (const std::exception& e) {
    return NoAnswer(form, fmt::format("status failed unexpectedly: {}", e.what()),
                    exit_codes::kNoState);
  } catch (...) {
    return NoAnswer(form, "status failed unexpectedly", exit_codes::kNoState);
  }
}

}  // namespace status
