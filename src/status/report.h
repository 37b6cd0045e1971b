#pragma once
// What `lumeport status` shows: the state and the service's own state, as a
// few English lines or as one JSON object (an interface, listed in README
// and manual). Pure but for the local time of the lines.

#include <optional>
#include <string>

#include "platform/service_state.h"
#include "status/state.h"

namespace status {

struct Reading {
  State state;
  platform::ServiceState service;
  Seconds now = 0;
};

// "service: installed, running", "service: not installed", …: the first line.
std::string ServiceLine(const platform::ServiceState& service);

// The lines, each ending in a line break.
std::string ReportText(const Reading& reading);

// One JSON object without a line break: the state's fields, and "service"
// ({"installed", "running", "state"}), "now" and "age" (seconds since the
// state was written).
std::string ReportJson(const Reading& reading);

// The one JSON object for a working folder without a readable state:
// "error" (why, and what to do), "now", and "service" when it was asked.
std::string NoStateJson(const std::string& why,
                        const std::optional<platform::ServiceState>& service, Seconds now);

// The local time of a moment as the lines show it: "2027-01-02 06:40:05".
std::string LocalTimeText(Seconds t);

}  // namespace status
