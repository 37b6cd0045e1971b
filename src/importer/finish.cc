#include "importer/finish.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "csv/csv_writer.h"
#include "importer/archive_name.h"
#include "importer/importer.h"
#include "importer/told_problems.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/private_folder.h"
#include "util/clock.h"
#include "util/quote.h"

namespace importer {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kFolderMode = 0777;

// A free name "<prefix>-<name>" in `folder`: a name taken already gets a
// number after the prefix.
fs::path FreeName(const platform::HeldFolder& folder, const std::string& prefix,
                  const std::string& name) {
  fs::path target = platform::PathFromText(StampedName(prefix, name));
  for (int n = 2; folder.Exists(target); ++n) {
    target = platform::PathFromText(StampedName(fmt::format("{}-{}", prefix, n), name));
  }
  return target;
}

// archive and failed lie in the watched folder, where others may write: one
// replaced by a link or junction would carry files (and, with the program's
// rights, the writing of them) wherever it leads.
std::optional<std::string> LinkedFolder(const std::string& shown, const fs::path& folder) {
  if (!platform::IsLink(folder)) return std::nullopt;
  return fmt::format(
      "cannot move {} into {}: that folder is a link or junction, which is not "
      "followed; the file stays",
      shown, platform::PathText(folder));
}

// The folder `folder`, made when missing and held: one swapped for a link
// is refused.
Result<std::shared_ptr<const platform::HeldFolder>> HoldFolder(const fs::path& folder) {
  (void)platform::CreateDirectories(folder, kFolderMode);
  auto held = platform::HeldFolder::Open(folder, platform::Links::kRefuse);
  if (!held.ok()) return Error{held.error()};
  return std::shared_ptr<const platform::HeldFolder>(std::move(held).value());
}

// Moves `file_name` of `from` into the held folder `to` (at `folder`) as
// "<time stamp>-<name>", never over an existing file. Gives the new path.
Result<fs::path> MoveStampedInto(const platform::HeldFolder& from, const fs::path& file_name,
                                 const std::string& name, const platform::HeldFolder& to,
                                 const fs::path& folder, platform::OnDevice when) {
  for (int tries = 0;; ++tries) {
    fs::path target = FreeName(to, TimeStamp(), name);
    Status moved = from.MoveTo(file_name, to, target, nullptr, when);
    if (moved.ok()) return folder / target;
    // Taken between the look and the move: another name.
    if (!to.Exists(target) || tries > 100) return Error{moved.error()};
  }
}

// As MoveStampedInto, into `folder`, held while the name is chosen and the
// file moved, with the move on the device when it returns.
Result<fs::path> MoveStamped(const platform::HeldFolder& from, const fs::path& file_name,
                             const std::string& name, const fs::path& folder) {
  auto held = HoldFolder(folder);
  if (!held.ok()) return Error{held.error()};
  return MoveStampedInto(from, file_name, name, *held.value(), folder, platform::OnDevice::kNow);
}

// The journal's end once its file has left the work area; a journal left
// over is removed by the next pass, which finds no file for it.
void EndJournal(FileImport& f, const Destinations& to) {
  if (f.journal) {
    (void)f.journal->Remove();
    f.journal.reset();
  }
  to.work_area->Release(f.claim);
}

}  // namespace

std::string TimeStamp() {
  auto t = platform::ToLocalTime(util::SystemNow());
  return fmt::format("{:04}-{:02}-{:02}T{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute,
                     t.second);
}

bool SaveRefusedRows(FileImport& f, char separator, const Destinations& to,
                     const logger::Logger& log, PassResult* pass) {
  if (f.refused.empty()) return true;
  if (const std::string& saved = f.journal->State().refused_rows_file; !saved.empty()) {
    // The journal's word is trusted only as far as the file is there: one
    // deleted or lost to a power cut is written again from the claim.
    std::error_code ec;
    if (fs::exists(platform::PathFromText(saved), ec)) return true;
    log.Warn(
        fmt::format("the file {} that kept the rows of {} that were not written is gone; "
                    "it is written again",
                    util::QuoteIfControl(saved), f.shown));
  }
  // The file stays claimed and every later pass tries again: told once.
  auto failure = [&](const std::string& why) {
    TellFileProblem(
        log, f.claim.id,
        fmt::format("cannot keep the rows of {} that were not written ({}): {}; the file is "
                    "finished by a later pass",
                    f.shown, f.refused.size(), why));
    ++pass->files_set_aside;
    return false;
  };
  if (platform::IsLink(to.failed)) {
    return failure(fmt::format("{} is a link or junction, which is not followed",
                               platform::PathText(to.failed)));
  }
  if (Status made = platform::CreateDirectories(to.failed, kFolderMode); !made.ok()) {
    return failure(made.error());
  }
  std::vector<std::size_t> records = {0};
  records.insert(records.end(), f.refused.begin(), f.refused.end());
  const std::string text = csv::WriteCsv(f.rows.table, records, separator);
  // Named from the time of the claim: after a crash between the rename and
  // the journal's entry, the next pass finds this file, with exactly these
  // bytes, instead of writing a second one. A file of that name with other
  // bytes is another claim's: the next number is tried.
  auto failed = platform::HeldFolder::Open(to.failed, platform::Links::kRefuse);
  if (!failed.ok()) return failure(failed.error());
  const platform::HeldFolder& claim_folder = *f.claim.folder;
  const std::string prefix = f.claim.id.substr(0, std::string("2023-07-11T143005").size());
  fs::path target_name;
  for (int n = 1;; ++n) {
    const std::string stamp = n == 1 ? prefix : fmt::format("{}-{}", prefix, n);
    target_name =
        platform::PathFromText(StampedName(stamp + ".refused", WithoutRefusedStamps(f.claim.name)));
    if (failed.value()->Exists(target_name)) {
      auto found = failed.value()->ReadWhole(target_name);
      if (found.ok() && found.value() == text) {
        // Moved there by a pass cut off before it knew the move was on
        // the device.
        if (Status synced = failed.value()->Sync(); !synced.ok()) return failure(synced.error());
        break;
      }
      continue;
    }
    const fs::path temp = WorkArea::TempName("refused");
    (void)claim_folder.Remove(temp);
    Status saved = claim_folder.WriteNew(temp, text);
    if (saved.ok()) saved = claim_folder.MoveTo(temp, *failed.value(), target_name);
    if (saved.ok()) break;
    (void)claim_folder.Remove(temp);
    // Taken meanwhile by another file: the next number. Moved, but not
    // known to be on the device: the next pass finds it and takes it.
    auto found = failed.value()->ReadWhole(target_name);
    if (!found.ok() || found.value() == text) return failure(saved.error());
  }
  const fs::path target = to.failed / target_name;
  const std::string target_text = platform::PathText(target);
  f.journal->RefusedRowsSaved(target_text);
  if (Status flushed = f.journal->Flush(); !flushed.ok()) {
    return failure("cannot keep the import journal: " + flushed.error());
  }
  pass->rows_failed += static_cast<int>(f.refused.size());
  log.Error(fmt::format(
      "the rows of {} that were not written ({}) are kept in {}; moved into the watched "
      "folder, they are tried again",
      f.shown, f.refused.size(), util::QuoteIfControl(target_text)));
  return true;
}

bool ArchiveClaim(FileImport& f, const Destinations& to, ImportedRecord& record,
                  const logger::Logger& log, PassResult* pass, ArchivedGroup* group) {
  // If the move fails, the journal stays: the next pass writes no row
  // again, it only tries the move once more.
  if (auto linked = LinkedFolder(f.shown, to.archive)) {
    // Every later pass meets it again: one Error per claim, then warnings.
    TellFileProblem(log, f.claim.id, *linked);
    ++pass->files_set_aside;
    return false;
  }
  if (!group->archive) {
    auto held = HoldFolder(to.archive);
    if (!held.ok()) {
      log.Warn("cannot archive file: " + held.error());
      ++pass->files_set_aside;
      return false;
    }
    group->archive = std::move(held).value();
  }
  auto archived = MoveStampedInto(*f.claim.folder, f.claim.file_name, f.claim.name,
                                  *group->archive, to.archive, platform::OnDevice::kWithNextSync);
  if (!archived.ok()) {
    log.Warn("cannot archive file: " + archived.error());
    ++pass->files_set_aside;
    return false;
  }
  ++pass->files_archived;
  pass->last_archived = f.shown;
  log.Info(fmt::format("{} is archived as {}", f.shown,
                       util::QuoteIfControl(platform::PathText(archived.value()))));
  (void)record.Add(f.rows.hash, platform::PathText(archived.value().filename()));
  group->files.push_back(
      FileImport{.claim = f.claim, .shown = f.shown, .journal = std::move(f.journal)});
  return true;
}

void FinishArchived(ArchivedGroup* group, const Destinations& to, const logger::Logger& log) {
  if (group->files.empty()) {
    group->archive.reset();
    return;
  }
  const Status archive_synced = group->archive->Sync();
  // Listed as finished, the claims go without a sync of each folder that a
  // file left; failing that, each folder is synced.
  bool listed = false;
  if (archive_synced.ok()) {
    std::vector<std::string> ids;
    for (const FileImport& f : group->files) ids.push_back(f.claim.id);
    listed = to.work_area->ListFinished(ids).ok();
  }
  for (FileImport& f : group->files) {
    Status synced = archive_synced;
    if (synced.ok() && !listed) synced = f.claim.folder->Sync();
    if (synced.ok()) {
      EndJournal(f, to);
      continue;
    }
    log.Warn(fmt::format(
        "{} is archived, but its move into {} is not known to be on the device: {}; its import "
        "journal is kept, so that no row of it is written again",
        f.shown, platform::PathText(to.archive), synced.error()));
  }
  group->files.clear();
  // Held for one group only: an archive folder renamed away meanwhile is
  // not written into by the next.
  group->archive.reset();
}

void SetAside(const Claim& claim, const std::string& shown, const std::string& why,
              const Destinations& to, const logger::Logger& log) {
  // Stays claimed: the next pass reads it again and tries once more.
  if (auto linked = LinkedFolder(shown, to.failed)) {
    TellFileProblem(log, claim.id, fmt::format("{}; {}", why, *linked));
    return;
  }
  auto moved = MoveStamped(*claim.folder, claim.file_name, claim.name, to.failed);
  if (!moved.ok()) {
    TellFileProblem(log, claim.id,
                    fmt::format("{}; it cannot be moved into {}: {}; the file stays claimed in {}",
                                why, platform::PathText(to.failed), moved.error(),
                                util::QuoteIfControl(platform::PathText(claim.folder->path()))));
    return;
  }
  to.work_area->Release(claim);
  (void)ForgetProblem(claim.id);
  log.Error(fmt::format("{}; it is set aside as {}", why,
                        util::QuoteIfControl(platform::PathText(moved.value()))),
            logger::Event::kFileSetAside);
}

}  // namespace importer
