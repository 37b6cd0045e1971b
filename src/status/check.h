#pragma once
// The verdict of `status -check` for monitoring systems, in the convention
// of Nagios plugins that Icinga, Naemon and Checkmk share and Zabbix and PRTG
// can call: one line, performance data after "|", exit code 0 OK,
// 1 WARNING, 2 CRITICAL, 3 UNKNOWN. Pure: the command gathers the facts.

#include <chrono>
#include <optional>
#include <string>

#include "status/state.h"

namespace status {

enum CheckCode { kCheckOk = 0, kCheckWarning = 1, kCheckCritical = 2, kCheckUnknown = 3 };

struct Thresholds {
  std::chrono::seconds stale{5 * 60};     // state older: CRITICAL
  std::chrono::seconds outage{15 * 60};   // outage longer: CRITICAL, shorter: WARNING
  std::chrono::seconds waiting{15 * 60};  // a file waiting longer: WARNING
};

struct CheckResult {
  CheckCode code = kCheckUnknown;
  std::string line;  // without line break
};

// `service_running`: what the service manager (or the running mark) says;
// `now`: seconds since 1970.
CheckResult Check(const State& state, bool service_running, Seconds now,
                  const Thresholds& thresholds);

// The line for a working folder that has no readable state.
CheckResult CheckWithoutState(const std::string& why);

// "45s", "12m", "3h 5m", "2d 4h": an age as the lines show it.
std::string AgeText(Seconds seconds);

}  // namespace status
