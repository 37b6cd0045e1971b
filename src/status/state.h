#pragma once
// The state the running service keeps in the working folder, so that
// `lumeport status` and monitoring can tell what it is doing without asking
// it: a plain record, its JSON form (an interface: README and manual list
// its fields) and the name of its file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace status {

// In the working folder, beside config.json.
inline constexpr std::string_view kStateFileName = "lumeport-status.json";

// Times are seconds since 1970-01-01 UTC.
using Seconds = std::int64_t;

enum class Activity { kIdle, kImporting, kWaitingForErp };

// What lies in the way of importing, each kind at most once. kLog: the log
// file cannot be written, where a row written twice would be named, so no
// row starts.
enum class OutageKind { kErp, kWatchedFolder, kMailServer, kWorkArea, kLog };

struct Outage {
  OutageKind kind = OutageKind::kErp;
  Seconds since = 0;
  std::string message;
};

// Who keeps the state: the service, whose heartbeat its age is, or the
// last `single -run` (a scheduled task), which writes it once at its end.
inline constexpr std::string_view kKeptByService = "service";
inline constexpr std::string_view kKeptBySingleRun = "single -run";

struct State {
  std::string kept_by = std::string(kKeptByService);
  bool KeptByService() const { return kept_by == kKeptByService; }

  std::int64_t pid = 0;
  Seconds written_at = 0;  // the heartbeat: rewritten at least every minute

  Activity activity = Activity::kIdle;
  Seconds activity_since = 0;
  // While importing: the file and how far its rows are.
  std::string file;
  std::uint64_t row = 0;
  std::uint64_t rows = 0;

  // The last pass, whatever it did.
  std::optional<Seconds> last_pass_at;
  std::string last_pass_outcome;  // "clean", "incomplete", "busy", "blocked", "refused", "stopped"

  // The last file that was imported and archived.
  std::string last_import_file;
  std::optional<Seconds> last_import_at;

  // Local date (YYYY-MM-DD) the counts below belong to.
  std::string today;
  std::uint64_t rows_written_today = 0;
  std::uint64_t rows_refused_today = 0;

  // Import files in the watched folder and those claimed by a pass but not
  // finished.
  std::uint64_t waiting = 0;
  std::optional<Seconds> oldest_waiting_since;

  // Files in the watched folder that are not imported: names that are not
  // import files, links, anything but a plain file. The first by name.
  std::uint64_t ignored = 0;
  std::string ignored_first;

  // The files in the watched folder's "failed" folder, by what they are.
  std::uint64_t failed_set_aside = 0;
  std::uint64_t failed_refused_rows = 0;
  std::uint64_t failed_in_doubt = 0;

  std::vector<Outage> outages;

  // Why no error mail goes out, whatever happens; empty when mails go out.
  std::string mails_off_because;

  std::optional<Seconds> last_error_at;
  std::string last_error;  // its first line

  std::uint64_t failed_total() const {
    return failed_set_aside + failed_refused_rows + failed_in_doubt;
  }
};

std::string_view ActivityName(Activity activity);
std::string_view OutageName(OutageKind kind);

// The state as one JSON object (no line break inside).
std::string ToJson(const State& state);
// The state from its JSON form; an error when it is no state record.
Result<State> FromJson(std::string_view text);

}  // namespace status
