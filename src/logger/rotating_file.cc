#include "logger/rotating_file.h"

#include <fmt/format.h>

#include "logger/local_time_cache.h"
#include "platform/local_time.h"
#include "platform/path_text.h"

namespace logger {
namespace {

constexpr unsigned kLogFolderMode = 0750;
constexpr unsigned kLogFileMode = 0640;

// The daily rule on local times already converted.
std::string DailyPath(const std::string& base_path,
                      const std::optional<platform::LocalTime>& created,
                      const platform::LocalTime& now) {
  // With base logs/app, a file created on 2024-03-05 and a now of 2024-03-06 give
  // logs/app-2024-03-06.log. An unset creation time skips the comparison and yields a path, which
  // is how the first file gets opened.
  if (created && created->year == now.year && created->month == now.month &&
      created->day == now.day) {
    return "";
  }
  return fmt::format("{}-{:04}-{:02}-{:02}.log", base_path, now.year, now.month, now.day);
}

}  // namespace

std::string DailyPath(const std::string& base_path, std::optional<util::TimePoint> created,
                      util::TimePoint now) {
  std::optional<platform::LocalTime> local_created;
  if (created) local_created = platform::ToLocalTime(*created);
  // The optional of LocalTime selects the overload above, so this is no recursion.
  return DailyPath(base_path, local_created, platform::ToLocalTime(now));
}

RotatingFile::RotatingFile(RotateConfig config, std::filesystem::path working_dir,
                           util::Clock clock)
    : config_(std::move(config)), working_dir_(std::move(working_dir)), clock_(std::move(clock)) {}

Status RotatingFile::New(const RotateConfig* config, std::filesystem::path working_dir,
                         util::Clock clock, std::unique_ptr<RotatingFile>* out) {
  if (config == nullptr) return Error{"must provide config"};
  if (!config->pathIfShouldRotate) return Error{"must provide config.ShouldRotate"};
  out->reset(new RotatingFile(*config, std::move(working_dir), std::move(clock)));
  std::lock_guard lock((*out)->mu_);
  return (*out)->reopenIfNeeded();
}

Status RotatingFile::NewDaily(std::string base_path,
                              std::function<void(const std::string&, bool)> did_close,
                              std::filesystem::path working_dir, util::Clock clock,
                              std::unique_ptr<RotatingFile>* out) {
  RotateConfig config;
  config.didClose = std::move(did_close);
  // Asked before every line: the local times come from caches, so that a line
  // in the same second as the one before costs no time zone conversion.
  config.pathIfShouldRotate = [base = std::move(base_path), created_clock = LocalTimeCache(),
                               now_clock = LocalTimeCache()](std::optional<util::TimePoint> created,
                                                             util::TimePoint now) mutable {
    // The caches are mutable state of the rule, kept consistent because reopenIfNeeded calls it
    // with mu_ held.
    std::optional<platform::LocalTime> local_created;
    if (created) local_created = created_clock.At(*created);
    return DailyPath(base, local_created, now_clock.At(now));
  };
  return New(&config, std::move(working_dir), std::move(clock), out);
}

Status RotatingFile::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (Status s = reopenIfNeeded(); !s.ok()) return s;
  // One that could not be opened is tried again with each line, so that
  // logging comes back once the folder can take the file.
  if (!file_ && !path_.empty()) {
    if (Status s = open(path_); !s.ok()) return s;
  }
  if (!file_) return Error{"no log file open"};
  return file_->Append(bytes);
}

std::string RotatingFile::Path() {
  std::lock_guard lock(mu_);
  return path_;
}

Status RotatingFile::reopenIfNeeded() {
  std::string next = config_.pathIfShouldRotate(creation_time_, clock_());
  if (next.empty()) return Status::Ok();
  std::string closed;
  if (file_) {
    closed = path_;
    Status s = file_->Close();
    file_.reset();
    // A file that fails to close counts as closed, but is not handed on for packing.
    if (!s.ok()) return s;
  }
  Status opened = open(next);
  // Runs even when the open failed, because the old file is closed by then. mu_ is still held, so
  // the callback must not call Write or Path on this object.
  if (config_.didClose) config_.didClose(closed, !closed.empty());
  return opened;
}

Status RotatingFile::open(const std::string& path) {
  path_ = path;
  creation_time_ = clock_();
  auto folder = platform::PathFromText(path).parent_path();
  if (Status s = platform::CreateDirectories(folder, kLogFolderMode); !s.ok()) return s;
  auto file = platform::AppendFile::Open(platform::PathFromText(path), kLogFileMode);
  if (!file.ok()) return Error{file.error()};
  file_ = std::move(file).value();
  // A folder or a day's file from an earlier version may be open to
  // everyone; the log names files, orders and hosts. Logging goes on when
  // they belong to another account and cannot be changed.
  (void)platform::NarrowMode(folder, kLogFolderMode);
  (void)platform::NarrowMode(platform::PathFromText(path), kLogFileMode);
  createLink();
  return Status::Ok();
}

void RotatingFile::createLink() {
  const std::filesystem::path path = platform::PathFromText(path_);
  // A path /srv/logs/app-2024-03-06.log under /srv becomes logs/app-2024-03-06.log, and the link
  // is /srv/app-current.log; the target resolves because the link lies in the working directory.
  // An empty result means no relative form exists, so the full path is used.
  auto relative = path.lexically_relative(working_dir_);
  if (relative.empty()) relative = path;
  std::string name = platform::PathText(relative.filename());
  std::string link_name = name.substr(0, name.find('-')) + "-current.log";
  // Without the right to make links, logging simply goes on without one.
  (void)platform::ReplaceSymlink(relative, working_dir_ / platform::PathFromText(link_name));
}

}  // namespace logger
