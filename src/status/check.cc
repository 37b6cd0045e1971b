#include "status/check.h"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "util/quote.h"

namespace status {
namespace {

constexpr const char* kCodeWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// The text part as monitoring reads it: one line, and no "|", which would
// begin the performance data (a file name could set graphs and
// thresholds); a "|" becomes "/", a line break "\n", every other control
// character \xHH.
std::string PlainText(std::string_view text) {
  std::string plain;
  for (char c : util::EscapeControls(text)) {
    if (c == '|') {
      plain += '/';
    } else if (c == '\n') {
      plain += "\\n";
    } else if (c == '\t') {
      plain += "\\t";
    } else {
      plain += c;
    }
  }
  return plain;
}

std::string Line(CheckCode code, const std::string& text, const std::string& perf) {
  std::string line = fmt::format("LUMEPORT {} - {}", kCodeWords[code], PlainText(text));
  if (!perf.empty()) line += " | " + perf;
  return line;
}

// A value for each limit the check judges, with that limit as its
// threshold in the plugin guidelines' syntax ('label'=value[unit];warn;crit;
// min): a bare number N means "alert above N", so "0" warns at any file in
// failed and any outage, and the limits in seconds alert past them, as the
// check does.
std::string PerformanceData(const State& state, Seconds now, const Thresholds& limits) {
  const auto since = [now](const std::optional<Seconds>& t) {
    return t ? std::max<Seconds>(0, now - *t) : 0;
  };
  Seconds longest_outage = 0;
  for (const Outage& o : state.outages) longest_outage = std::max(longest_outage, now - o.since);
  const std::string last_import_age =
      state.last_import_at ? fmt::format("{}s", since(state.last_import_at)) : "U";
  return fmt::format(
      "'waiting'={};;;0 'oldest_waiting'={}s;{};;0 'failed'={};0;;0 'ignored'={};0;;0 "
      "'rows_today'={};;;0 'last_import_age'={} 'state_age'={}s;;{};0 'outage'={}s;0;{};0",
      state.waiting, state.waiting > 0 ? since(state.oldest_waiting_since) : 0,
      limits.waiting.count(), state.failed_total(), state.ignored, state.rows_written_today,
      last_import_age, std::max<Seconds>(0, now - state.written_at),
      // -stale judges only a state with a heartbeat.
      state.KeptByService() ? std::to_string(limits.stale.count()) : std::string(), longest_outage,
      limits.outage.count());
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
  // A state that `single -run` left has no heartbeat and no service to ask
  // about: its pass, what waits and what failed are judged.
  if (state.KeptByService()) {
    if (!service_running) critical.push_back("the service is not running");
    if (age > limits.stale.count()) {
      critical.push_back(fmt::format("state is {} old", AgeText(age)));
    }
  }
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
  if (state.ignored > 0) {
    warning.push_back(
        state.ignored == 1
            ? fmt::format("1 file not imported ({})", state.ignored_first)
            : fmt::format("{} files not imported ({}, …)", state.ignored, state.ignored_first));
  }

  CheckCode code = kCheckOk;
  std::vector<std::string> reasons;
  if (!critical.empty()) {
    code = kCheckCritical;
    reasons = critical;
    reasons.insert(reasons.end(), warning.begin(), warning.end());
  } else if (!warning.empty()) {
    code = kCheckWarning;
    reasons = warning;
  } else if (!state.KeptByService()) {
    reasons.push_back(state.last_pass_at
                          ? fmt::format("last single -run {} ago, {}",
                                        AgeText(now - *state.last_pass_at), state.last_pass_outcome)
                          : "single -run kept no pass yet");
  } else if (state.activity == Activity::kImporting) {
    reasons.push_back(fmt::format("importing {}, row {} of {}", state.file, state.row, state.rows));
  } else {
    reasons.push_back(state.activity == Activity::kWaitingForErp ? "waiting for the ERP" : "idle");
  }
  reasons.push_back(
      fmt::format("{} files waiting, {} rows today", state.waiting, state.rows_written_today));

  return {code, Line(code, fmt::format("{}", fmt::join(reasons, ", ")),
                     PerformanceData(state, now, limits))};
}

CheckResult CheckWithoutState(const std::string& why) {
  return {kCheckUnknown, Line(kCheckUnknown, why, "")};
}

}  // namespace status
