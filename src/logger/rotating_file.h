#pragma once
// The one log file of the process, switched to a new file when the rule says
// so (daily: at the first write of a new local date). Shared by every logger
// of the process; its lock serialises every write and every switch.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/files.h"
#include "util/clock.h"

namespace logger {

struct RotateConfig {
  // Told about the file just closed; `closed` is false when none was.
  std::function<void(const std::string& path, bool closed)> didClose;
  // The path to switch to, or "" to keep the current file. `created` is unset
  // until a file has been opened.
  std::function<std::string(std::optional<util::TimePoint> created, util::TimePoint now)>
      pathIfShouldRotate;
};

class RotatingFile {
 public:
  // A file switched by `config`; links and relative names are computed against
  // `working_dir`. Opens the first file before returning; the error tells why
  // that failed, and the object is then still returned through `out`.
  static Status New(const RotateConfig* config, std::filesystem::path working_dir,
                    util::Clock clock, std::unique_ptr<RotatingFile>* out);

  // The daily file "<base>-YYYY-MM-DD.log".
  static Status NewDaily(std::string base_path, std::function<void(const std::string&, bool)> did_close,
                         std::filesystem::path working_dir, util::Clock clock,
                         std::unique_ptr<RotatingFile>* out);

  // Writes one chunk (one log line) at the end of the current file, switching
  // files first when needed.
  Status Write(std::string_view bytes);

  std::string Path();

 private:
  RotatingFile(RotateConfig config, std::filesystem::path working_dir, util::Clock clock);
  Status reopenIfNeeded();
  Status open(const std::string& path);
  void createLink();

  std::mutex mu_;
  std::string path_;
  std::optional<util::TimePoint> creation_time_;
  RotateConfig config_;
  std::unique_ptr<platform::AppendFile> file_;
  std::filesystem::path working_dir_;
  util::Clock clock_;
};

// The daily rule: keep the file while the local date of its creation is the
// current local date, otherwise "<base>-YYYY-MM-DD.log" of the current date.
std::string DailyPath(const std::string& base_path, std::optional<util::TimePoint> created,
                      util::TimePoint now);

}  // namespace logger
