/*
 * Renders a Reading in two ways: ReportText appends line after line to one string, while
 * ReportJson extends the object that ToJson makes of the state. Both measure ages against the
 * reading's own now, so one report belongs to one moment and the clock is not read here.
 * NoStateJson covers the case without a state to render, and shares ServiceJson with ReportJson so
 * that "service" has the same shape in both.
 */
#include "status/report.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/local_time.h"
#include "status/check.h"

namespace status {
namespace {

// With t = 1000 and now = 1090, AgeText gets 90. If the clock was set back after t was recorded,
// it gets a negative number.
std::string When(Seconds t, Seconds now) {
  return fmt::format("{} ({} ago)", LocalTimeText(t), AgeText(now - t));
}

nlohmann::json ServiceJson(const platform::ServiceState& s) {
  nlohmann::json service = {{"running", s.running}, {"state", s.state}};
  // An unknown installation is written as null instead of being left out, so that a consumer can
  // tell it from false.
  service["installed"] = s.installed ? nlohmann::json(*s.installed) : nlohmann::json(nullptr);
  if (!s.error.empty()) service["error"] = s.error;
  return service;
}

}  // namespace

std::string NoStateJson(const std::string& why,
                        const std::optional<platform::ServiceState>& service, Seconds now) {
  nlohmann::json j = {{"error", why}, {"now", now}};
  if (service) j["service"] = ServiceJson(*service);
  // Indent -1 keeps the object on one line; the handler replaces bytes that are not UTF-8, where
  // the default one would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ServiceLine(const platform::ServiceState& s) {
  // An error wins over whatever the other fields hold. The empty optional has to be ruled out
  // next, before it is dereferenced below.
  if (!s.error.empty()) return "service: unknown, " + s.error;
  if (!s.installed.has_value()) {
    // No service manager to ask: the running service's lock tells.
    return s.running ? "service: running" : "service: not running";
  }
  if (!*s.installed) return "service: not installed";
  return fmt::format("service: installed, {}", s.state);
}

std::string LocalTimeText(Seconds t) {
  const platform::LocalTime l =
      platform::ToLocalTime(std::chrono::system_clock::time_point(std::chrono::seconds(t)));
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", l.year, l.month, l.day, l.hour,
                     l.minute, l.second);
}

std::string ReportText(const Reading& r) {
  const State& s = r.state;
  std::string out = ServiceLine(r.service) + "\n";
  if (!s.KeptByService()) {
    // Written once at its end: what it did, not what anything does now.
    out += fmt::format("state: written {} ago by single -run (process {}), at its end\n",
                       AgeText(r.now - s.written_at), s.pid);
  } else {
    out +=
        fmt::format("state: written {} ago by process {}\n", AgeText(r.now - s.written_at), s.pid);
  }
  // The stored activity counts only for the service: a single -run record that says importing is
  // still printed as idle, since its activity_since.
  switch (s.KeptByService() ? s.activity : Activity::kIdle) {
    case Activity::kIdle:
      out += fmt::format("doing: idle since {}\n", When(s.activity_since, r.now));
      break;
    case Activity::kImporting:
      out += fmt::format("doing: importing {} since {}, row {} of {}\n", s.file,
                         When(s.activity_since, r.now), s.row, s.rows);
      break;
    case Activity::kWaitingForErp:
      out += fmt::format("doing: waiting for the ERP since {}\n", When(s.activity_since, r.now));
      break;
  }
  // Only this outcome is reworded for the reader; the others are printed as stored.
  const std::string outcome =
      s.last_pass_outcome == "waiting_for_erp" ? "waiting for the ERP" : s.last_pass_outcome;
  const std::string pass_kind = s.KeptByService() ? "last pass" : "last single -run";
  out += s.last_pass_at
             ? fmt::format("{}: {}, {}\n", pass_kind, When(*s.last_pass_at, r.now), outcome)
             : pass_kind + ": none yet\n";
  out += s.last_import_at ? fmt::format("last import: {} at {}\n", s.last_import_file,
                                        When(*s.last_import_at, r.now))
                          : "last import: none yet\n";
  out += fmt::format("today: {} rows written, {} refused\n", s.rows_written_today,
                     s.rows_refused_today);
  // Count and time are separate fields, so both are tested: a time left beside a count of 0 prints
  // no age.
  out += s.oldest_waiting_since && s.waiting > 0
             ? fmt::format("waiting: {} files, the oldest for {}\n", s.waiting,
                           AgeText(r.now - *s.oldest_waiting_since))
             : fmt::format("waiting: {} files\n", s.waiting);
  // Files that will wait for ever unless someone renames or removes them.
  out += s.ignored > 0 ? fmt::format("ignored: {} files that are not imported, the first: {}\n",
                                     s.ignored, s.ignored_first)
                       : "ignored: 0 files\n";
  out += fmt::format(
      "failed: {} files set aside, {} files of refused rows, {} files of rows in doubt\n",
      s.failed_set_aside, s.failed_refused_rows, s.failed_in_doubt);
  out += s.mails_off_because.empty() ? "mails: on\n" : "mails: off, " + s.mails_off_because + "\n";
  if (s.outages.empty()) out += "outages: none\n";
  for (const Outage& o : s.outages) {
    out += fmt::format("outage: {} since {}: {}\n", OutageName(o.kind), When(o.since, r.now),
                       o.message);
  }
  out += s.last_error_at
             ? fmt::format("last error: {}: {}\n", When(*s.last_error_at, r.now), s.last_error)
             : "last error: none\n";
  return out;
}

std::string ReportJson(const Reading& r) {
  // Going through the text leaves ToJson as the one place that names the state's fields. The three
  // keys added below are not among them, so none is overwritten.
  nlohmann::json j = nlohmann::json::parse(ToJson(r.state));
  j["service"] = ServiceJson(r.service);
  j["now"] = r.now;
  // Written at 940 and read at 1000 gives 60.
  j["age"] = r.now - r.state.written_at;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace status
