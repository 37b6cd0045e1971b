#include "logger/archive.h"

#include <zip.h>

#include <chrono>
#include <memory>

#include "platform/path_text.h"

namespace logger {
namespace {

constexpr unsigned kArchiveMode = 0666;

std::string ZipErrorText(zip_t* archive) { return zip_strerror(archive); }

util::TimePoint ToSystemTime(std::filesystem::file_time_type t) {
  return std::chrono::time_point_cast<util::TimePoint::duration>(
      std::chrono::file_clock::to_sys(t));
}

}  // namespace

void zip(const std::filesystem::path& closed, const std::filesystem::path& working_dir,
         const ErrorSink& report) {
  namespace fs = std::filesystem;
  fs::path archive_path = closed;
  archive_path += ".zip";
  int error_code = 0;
  zip_t* archive =
      zip_open(platform::PathText(archive_path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error_code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    report("open " + platform::PathText(archive_path) + ": " + zip_error_strerror(&error));
    zip_error_fini(&error);
    return;
  }
  std::error_code ec;
  auto modified = fs::last_write_time(closed, ec);
  if (ec) {
    report("stat " + platform::PathText(closed) + ": " + ec.message());
    zip_discard(archive);
    return;
  }
  std::u8string relative = closed.lexically_relative(working_dir).generic_u8string();
  std::string entry_name(relative.begin(), relative.end());
  if (entry_name.empty() || entry_name.starts_with("..")) {
    entry_name = platform::PathText(closed.filename());
  }

  zip_source_t* source = zip_source_file(archive, platform::PathText(closed).c_str(), 0, -1);
  if (source == nullptr) {
    report("open " + platform::PathText(closed) + ": " + ZipErrorText(archive));
    zip_discard(archive);
    return;
  }
  zip_int64_t index = zip_file_add(archive, entry_name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    report(ZipErrorText(archive));
    zip_source_free(source);
    zip_discard(archive);
    return;
  }
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
  auto mtime = std::chrono::system_clock::to_time_t(ToSystemTime(modified));
  zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), mtime, 0);
  // The copy happens while the archive is finished.
  if (zip_close(archive) != 0) {
    report(ZipErrorText(archive));
    zip_discard(archive);
    return;
  }
  fs::permissions(archive_path, static_cast<fs::perms>(kArchiveMode), ec);
  if (!fs::remove(closed, ec) || ec) {
    report("remove " + platform::PathText(closed) + ": " + ec.message());
  }
}

void prune(const std::filesystem::path& dir, util::TimePoint now, const ErrorSink& report) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    report("open " + platform::PathText(dir) + ": " + ec.message());
    return;
  }
  for (const auto& entry : it) {
    auto modified = entry.last_write_time(ec);
    if (ec) {
      report("lstat " + platform::PathText(entry.path()) + ": " + ec.message());
      continue;
    }
    if (now - ToSystemTime(modified) > kMaxLogAge) {
      fs::path victim = dir / entry.path().filename();
      // remove() deletes files and empty folders; a full folder is reported.
      if (!fs::remove(victim, ec) || ec) {
        report("remove " + platform::PathText(victim) + ": " +
               (ec ? ec.message() : std::string("no such file or directory")));
      }
    }
  }
}

void ZipAndPrune(const std::filesystem::path& closed, const std::filesystem::path& working_dir,
                 util::TimePoint now, const ErrorSink& report) {
  zip(closed, working_dir, report);
  prune(closed.parent_path(), now, report);
}

}  // namespace logger
