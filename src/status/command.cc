#include "status/command.h"

#include <fmt/format.h>

#include <iostream>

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

}  // namespace

void DeclareOptions(cli::FlagSet& flags) {
  flags.Bool("json", "print the state as one JSON object");
  flags.Bool("check",
             "print one line for monitoring and exit with 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN");
  flags.Text("stale", "5m", "with -check: CRITICAL when the state is older");
  flags.Text("outage", "15m", "with -check: CRITICAL when an outage lasts longer, WARNING before");
  flags.Text("waiting", "15m", "with -check: WARNING when a file has waited longer");
}

bool ForPrograms(const cli::FlagSet& flags) { return flags.Get("json") || flags.Get("check"); }

int Run(const cli::FlagSet& flags) {
  const bool check = flags.Get("check");
  Thresholds limits;
  if (check) {
    for (auto [name, field] :
         {std::pair{"stale", &limits.stale}, std::pair{"outage", &limits.outage},
          std::pair{"waiting", &limits.waiting}}) {
      auto value = ThresholdOption(flags, name);
      if (!value.ok()) {
        std::cout << CheckWithoutState(value.error()).line << std::endl;
        return kCheckUnknown;
      }
      *field = value.value();
    }
  }
  const auto folder = platform::WorkingDirectory();
  if (!folder.ok()) {
    const std::string why = "cannot tell the working folder: " + folder.error();
    std::cout << (check ? CheckWithoutState(why).line : why) << std::endl;
    return check ? kCheckUnknown : exit_codes::kNoState;
  }
  const ReadState read = ReadStateFile(folder.value());
  Reading reading;
  reading.service = platform::QueryServiceState(kServiceName, folder.value());
  if (read.failure != ReadState::Failure::kNone) {
    // What the service manager knows helps find out why there is none.
    if (!check && !flags.Get("json")) std::cout << ServiceLine(reading.service) << "\n";
    const std::string where = platform::PathText(folder.value());
    const std::string why =
        read.failure == ReadState::Failure::kMissing
            ? fmt::format(
                  "no state in {} yet: the service has not run in this folder ({} is "
                  "missing)",
                  where, kStateFileName)
            : fmt::format("cannot read the state in {}: {}", where, read.error);
    std::cout << (check ? CheckWithoutState(why).line : why) << std::endl;
    return check ? kCheckUnknown : exit_codes::kNoState;
  }
  reading.state = read.state;
  reading.now = ToSeconds(util::SystemNow());
  if (check) {
    const CheckResult result = Check(reading.state, reading.service.running, reading.now, limits);
    std::cout << result.line << std::endl;
    return result.code;
  }
  if (flags.Get("json")) {
    std::cout << ReportJson(reading) << std::endl;
  } else {
    std::cout << ReportText(reading) << std::flush;
  }
  return exit_codes::kDone;
}

}  // namespace status
