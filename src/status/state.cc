/*
 * Converts a State to JSON text and back; both directions take the enum names from the same two
 * tables. FromJson fills a State step by step and turns its own refusals and the JSON library's
 * exceptions alike into an Error, so a caller gets a complete state or a reason. Only kept_by,
 * ignored, mail and the optional times may be absent. A newly added field needs the same leniency,
 * or the file left by an earlier version is refused.
 */
#include "status/state.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace status {
namespace {

using nlohmann::json;

// These names are stored in the file: after renaming one, FromJson refuses files that hold the old
// name. A new enumerator needs an entry here, or ActivityName reports it as idle.
constexpr std::pair<Activity, std::string_view> kActivities[] = {
    {Activity::kIdle, "idle"},
    {Activity::kImporting, "importing"},
    {Activity::kWaitingForErp, "waiting_for_erp"},
};

// The same holds here, with "erp" as the fallback in OutageName; ReportText prints these names
// too.
constexpr std::pair<OutageKind, std::string_view> kOutages[] = {
    {OutageKind::kErp, "erp"},
    {OutageKind::kWatchedFolder, "watched_folder"},
    {OutageKind::kMailServer, "mail_server"},
    {OutageKind::kWorkArea, "work_area"},
    {OutageKind::kLog, "log"},
};

// "[json.exception.out_of_range.403] key 'pid' not found" without the tag,
// which tells the reader nothing.
std::string WithoutLibraryTag(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    // The 2 skips the bracket and the space after it. A text without that end mark is returned
    // whole.
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// An unset time becomes null, not 0, which would read as a moment in 1970.
json Time(const std::optional<Seconds>& t) { return t ? json(*t) : json(nullptr); }

// An absent key and null both mean unset. A value that is not a number throws, which FromJson
// catches.
std::optional<Seconds> TimeFrom(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->get<Seconds>();
}

}  // namespace

std::string_view ActivityName(Activity activity) {
  for (const auto& [a, name] : kActivities) {
    if (a == activity) return name;
  }
  // Reached only by a value without a table entry.
  return "idle";
}

std::string_view OutageName(OutageKind kind) {
  for (const auto& [k, name] : kOutages) {
    if (k == kind) return name;
  }
  return "erp";
}

std::string ToJson(const State& s) {
  // Made an array explicitly, so that a state without outages shows [] and not null.
  json outages = json::array();
  for (const Outage& o : s.outages) {
    outages.push_back({{"kind", OutageName(o.kind)}, {"since", o.since}, {"message", o.message}});
  }
  // The library turns a braced list into an object only if each element is a pair that starts with
  // a string; one element of another shape would make the whole list an array.
  json j = {
      {"kept_by", s.kept_by},
      {"pid", s.pid},
      {"written_at", s.written_at},
      {"activity", ActivityName(s.activity)},
      {"activity_since", s.activity_since},
      {"file", s.file},
      {"row", s.row},
      {"rows", s.rows},
      {"last_pass", {{"at", Time(s.last_pass_at)}, {"outcome", s.last_pass_outcome}}},
      {"last_import", {{"file", s.last_import_file}, {"at", Time(s.last_import_at)}}},
      {"today",
       {{"date", s.today},
        {"rows_written", s.rows_written_today},
        {"rows_refused", s.rows_refused_today}}},
      {"waiting", {{"files", s.waiting}, {"oldest_since", Time(s.oldest_waiting_since)}}},
      {"ignored", {{"files", s.ignored}, {"first", s.ignored_first}}},
      {"failed",
       {{"set_aside", s.failed_set_aside},
        {"refused_rows", s.failed_refused_rows},
        {"in_doubt", s.failed_in_doubt}}},
      {"outages", outages},
      {"mail", {{"on", s.mails_off_because.empty()}, {"off_because", s.mails_off_because}}},
      {"last_error", {{"at", Time(s.last_error_at)}, {"text", s.last_error}}},
  };
  // Replacement characters rather than an exception for a file name that
  // is not UTF-8.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<State> FromJson(std::string_view text) {
  try {
    const json j = json::parse(text);
    // An array or a bare number is valid JSON too. Without this test the value() call below would
    // throw, and the reader would get the library's wording.
    if (!j.is_object()) return Error{"not a JSON object"};
    State s;
    // An earlier version's state is the service's.
    s.kept_by = j.value("kept_by", std::string(kKeptByService));
    // KeptByService is false for any name but the service's, so an unknown keeper let through here
    // would be reported as a single -run.
    if (s.kept_by != kKeptByService && s.kept_by != kKeptBySingleRun) {
      return Error{"unknown keeper \"" + s.kept_by + "\""};
    }
    // at() throws when the key is missing and get() when the type does not fit; both end in the
    // last handler, which returns the library's message without its tag.
    s.pid = j.at("pid").get<std::int64_t>();
    s.written_at = j.at("written_at").get<Seconds>();
    const std::string activity = j.at("activity").get<std::string>();
    bool known = false;
    for (const auto& [a, name] : kActivities) {
      if (name == activity) {
        s.activity = a;
        known = true;
      }
    }
    // The comparison is exact, so "Importing" is refused. Falling back to the default would show a
    // busy process as idle.
    if (!known) return Error{"unknown activity \"" + activity + "\""};
    s.activity_since = j.at("activity_since").get<Seconds>();
    s.file = j.at("file").get<std::string>();
    s.row = j.at("row").get<std::uint64_t>();
    s.rows = j.at("rows").get<std::uint64_t>();
    const json& pass = j.at("last_pass");
    s.last_pass_at = TimeFrom(pass, "at");
    s.last_pass_outcome = pass.at("outcome").get<std::string>();
    const json& imported = j.at("last_import");
    s.last_import_file = imported.at("file").get<std::string>();
    s.last_import_at = TimeFrom(imported, "at");
    const json& today = j.at("today");
    s.today = today.at("date").get<std::string>();
    s.rows_written_today = today.at("rows_written").get<std::uint64_t>();
    s.rows_refused_today = today.at("rows_refused").get<std::uint64_t>();
    const json& waiting = j.at("waiting");
    s.waiting = waiting.at("files").get<std::uint64_t>();
    s.oldest_waiting_since = TimeFrom(waiting, "oldest_since");
    // Not in a state that an earlier version wrote.
    if (auto ignored = j.find("ignored"); ignored != j.end()) {
      // Once the section exists, both of its fields are required; without it the defaults, 0 and
      // an empty name, stay.
      s.ignored = ignored->at("files").get<std::uint64_t>();
      s.ignored_first = ignored->at("first").get<std::string>();
    }
    const json& failed = j.at("failed");
    s.failed_set_aside = failed.at("set_aside").get<std::uint64_t>();
    s.failed_refused_rows = failed.at("refused_rows").get<std::uint64_t>();
    s.failed_in_doubt = failed.at("in_doubt").get<std::uint64_t>();
    for (const json& o : j.at("outages")) {
      Outage outage;
      const std::string kind = o.at("kind").get<std::string>();
      bool known_kind = false;
      for (const auto& [k, name] : kOutages) {
        if (name == kind) {
          outage.kind = k;
          known_kind = true;
        }
      }
      // One unknown kind refuses the whole state, not just its entry, so no outage is dropped
      // unnoticed.
      if (!known_kind) return Error{"unknown outage \"" + kind + "\""};
      outage.since = o.at("since").get<Seconds>();
      outage.message = o.at("message").get<std::string>();
      s.outages.push_back(std::move(outage));
    }
    if (auto mail = j.find("mail"); mail != j.end()) {
      // "on" is not read back, because ToJson derives it from this text. Without the section the
      // reason stays empty, which means that mails go out.
      s.mails_off_because = mail->at("off_because").get<std::string>();
    }
    const json& error = j.at("last_error");
    s.last_error_at = TimeFrom(error, "at");
    s.last_error = error.at("text").get<std::string>();
    return s;
  } catch (const json::parse_error& e) {
    // parse_error derives from json::exception, so its handler has to come first. A file that was
    // cut short ends here.
    return Error{fmt::format("not JSON from byte {} on", e.byte)};
  } catch (const json::exception& e) {
    return Error{WithoutLibraryTag(e.what())};
  }
}

}  // namespace status
