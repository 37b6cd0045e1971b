#include "status/check.h"

#include <fmt/format.h>

#include <vector>

namespace status {
namespace {

constexpr const char* kCodeWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

std::string Line(CheckCode code, const std::string& text, const std::string& perf) {
  std::string line = fmt::format("LUMEPORT {} - {}", kCodeWords[code], text);
  if (!perf.empty()) line += " | " + perf;
  return line;
}

}  // namespace

std::string AgeText(Seconds s) {
  if (s < 0) s = 0;
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m", s / 60);
  if (s < 86400)
    return s % 3600 / 60 ? fmt::format("{}h {}m", s / 3600, s % 3600 / 60)
                         : fmt::format("{}h", s / 3600);
  return s % 86400 / 3600 ? fmt::format("{}d {}h", s / 86400, s % 86400 / 3600)
                          : fmt::format("{}d", s / 86400);
}

CheckResult Check(const State& state, bool service_running, Seconds now, const Thresholds& limits) {
  std::vector<std::string> critical;
  std::vector<std::string> warning;
  const Seconds age = now - state.written_at;
  if (!service_running) critical.push_back("the service is not running");
  if (age > limits.stale.count()) critical.push_back(fmt::format("state is {} old", AgeText(age)));
  for (const Outage& o : state.outages) {
    const Seconds lasted = now - o.since;
    const std::string text = fmt::format("{} outage for {}", OutageName(o.kind), AgeText(lasted));
    (lasted > limits.outage.count() ? critical : warning).push_back(text);
  }
  if (state.oldest_waiting_since && now - *state.oldest_waiting_since > limits.waiting.count()) {
    warning.push_back(
        fmt::format("a file has waited {}", AgeText(now - *state.oldest_waiting_since)));
  }
  if (state.failed_total() > 0)
    warning.push_back(fmt::format("{} in failed", state.failed_total()));

  CheckCode code = kCheckOk;
  std::vector<std::string> reasons;
  if (!critical.empty()) {
    code = kCheckCritical;
    reasons = critical;
    reasons.insert(reasons.end(), warning.begin(), warning.end());
  } else if (!warning.empty()) {
    code = kCheckWarning;
    reasons = warning;
  } else if (state.activity == Activity::kImporting) {
    reasons.push_back(fmt::format("importing {}, row {} of {}", state.file, state.row, state.rows));
  } else {
    reasons.push_back(state.activity == Activity::kWaitingForErp ? "waiting for the ERP" : "idle");
  }
  reasons.push_back(
      fmt::format("{} files waiting, {} rows today", state.waiting, state.rows_written_today));

  const std::string last_import_age =
      state.last_import_at ? fmt::format("{}s", std::max<Seconds>(0, now - *state.last_import_at))
                           : "U";
  const std::string perf =
      fmt::format("'waiting'={};;;0 'failed'={};;;0 'rows_today'={};;;0 'last_import_age'={}",
                  state.waiting, state.failed_total(), state.rows_written_today, last_import_age);
  return {code, Line(code, fmt::format("{}", fmt::join(reasons, ", ")), perf)};
}

CheckResult CheckWithoutState(const std::string& why) {
  return {kCheckUnknown, Line(kCheckUnknown, why, "")};
}

}  // namespace status
