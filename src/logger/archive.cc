/*
 * Turns closed day logs into ZIP archives and deletes old ones; the log folder on disk is the only
 * state. At a date change ZipAndPrune packs one file, then prunes; TidyLogFolder prunes first,
 * then packs what is left. Both folder scans pick files through IsOwnLogName and pass over links,
 * and errors go to the caller's sink as text.
 */
#include "logger/archive.h"

#include <zip.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/path_text.h"

namespace logger {
namespace {

// Old days' logs name files, orders and failures: owner and group only.
constexpr unsigned kArchiveMode = 0640;

// Copied into a string because libzip owns the text and drops it with the archive.
std::string ZipErrorText(zip_t* archive) { return zip_strerror(archive); }

// The file clock may count from another epoch, so a file's time must be converted before it is
// compared with `now`.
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
  // Truncating replaces an archive left by an earlier try, so it cannot gain a second entry.
  // Nothing is written until zip_close, so each early return leaves `closed` as it was.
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
  // The relative path is empty when the two paths share no root and begins with ".." outside the
  // working folder; the bare file name then keeps the entry from pointing upwards.
  if (entry_name.empty() || entry_name.starts_with("..")) {
    entry_name = platform::PathText(closed.filename());
  }

  zip_source_t* source = zip_source_file(archive, platform::PathText(closed).c_str(), 0, -1);
  if (source == nullptr) {
    report("open " + platform::PathText(closed) + ": " + ZipErrorText(archive));
    zip_discard(archive);
    return;
  }
  // On success the archive owns the source; only after a failure must it be freed here.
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
    // A failed zip_close leaves the archive open, so it still has to be discarded.
    report(ZipErrorText(archive));
    zip_discard(archive);
    return;
  }
  fs::permissions(archive_path, static_cast<fs::perms>(kArchiveMode), ec);
  // Reached only after zip_close succeeded: until then `closed` is the sole copy of that day.
  if (!fs::remove(closed, ec) || ec) {
    report("remove " + platform::PathText(closed) + ": " + ec.message());
  }
}

bool IsOwnLogName(std::string_view name) {
  constexpr std::string_view kPrefix = "lumeport-";
  constexpr std::string_view kDate = "YYYY-MM-DD";
  constexpr std::string_view kLog = ".log";
  if (!name.starts_with(kPrefix)) return false;
  name.remove_prefix(kPrefix.size());
  if (name.size() < kDate.size()) return false;
  for (std::size_t i = 0; i < kDate.size(); ++i) {
    const bool digit = name[i] >= '0' && name[i] <= '9';
    // Checks the shape, not the calendar: "2023-99-99" passes, while "2023-7-05." fails at index
    // 6, where a digit must stand.
    if (kDate[i] == '-' ? name[i] != '-' : !digit) return false;
  }
  name.remove_prefix(kDate.size());
  return name == kLog || name == ".log.zip";
}

void prune(const std::filesystem::path& dir, util::TimePoint now, const ErrorSink& report) {
  namespace fs = std::filesystem;
  // A log folder replaced by a link could lead to any folder at all.
  if (platform::IsLink(dir)) {
    report("not pruning " + platform::PathText(dir) + ": it is a link to another folder");
    return;
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    report("open " + platform::PathText(dir) + ": " + ec.message());
    return;
  }
  for (const auto& entry : it) {
    if (!IsOwnLogName(platform::PathText(entry.path().filename()))) continue;
    // A link of such a name is not one of ours either.
    if (platform::IsLink(entry.path()) || !entry.is_regular_file(ec)) continue;
    auto modified = entry.last_write_time(ec);
    if (ec) {
      report("lstat " + platform::PathText(entry.path()) + ": " + ec.message());
      continue;
    }
    // Age counts from the last modification, not the date in the name. Exactly 1,209,600 seconds
    // is kept, one more is deleted.
    if (now - ToSystemTime(modified) > kMaxLogAge) {
      fs::path victim = dir / entry.path().filename();
      if (!fs::remove(victim, ec) || ec) {
        report("remove " + platform::PathText(victim) + ": " +
               (ec ? ec.message() : std::string("no such file or directory")));
      }
    }
  }
}

void TidyLogFolder(const std::filesystem::path& dir, const std::filesystem::path& current,
                   const std::filesystem::path& working_dir, util::TimePoint now,
                   const ErrorSink& report) {
  namespace fs = std::filesystem;
  // Pruned first: a day too old to keep is not packed only to be deleted.
  prune(dir, now, report);
  // prune has already reported the link.
  if (platform::IsLink(dir)) return;
  // Collected first, since zip adds and removes files in the folder being listed.
  std::vector<fs::path> closed;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    const std::string text = platform::PathText(name);
    if (!IsOwnLogName(text) || !text.ends_with(".log") || name == current.filename()) continue;
    // A code of its own: an error in `ec` would end the loop.
    std::error_code type_ec;
    if (platform::IsLink(it->path()) || !it->is_regular_file(type_ec)) continue;
    closed.push_back(dir / name);
  }
  for (const fs::path& file : closed) zip(file, working_dir, report);
}

// Prunes even when packing failed. A new archive's age starts at its packing.
void ZipAndPrune(const std::filesystem::path& closed, const std::filesystem::path& working_dir,
                 util::TimePoint now, const ErrorSink& report) {
  zip(closed, working_dir, report);
  prune(closed.parent_path(), now, report);
}

}  // namespace logger
