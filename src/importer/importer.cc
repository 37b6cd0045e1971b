#include "importer/importer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "importer/claimed_headers.h"
#include "importer/file_import.h"
#include "importer/finish.h"
#include "importer/import_file_name.h"
#include "importer/imported_record.h"
#include "importer/journal.h"
#include "importer/lock_wait.h"
#include "importer/read_rows.h"
#include "importer/stop.h"
#include "importer/told_problems.h"
#include "importer/write_rows.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/private_folder.h"
#include "platform/read_dir.h"
#include "util/clock.h"
#include "util/quote.h"

namespace importer {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kFolderMode = 0777;

// How many files a pass claims at once (WorkArea::TakeAll).
constexpr std::size_t kClaimedTogether = 64;

// The watch path joined with `name` and cleaned ("./import" + "a.csv" gives
// "import/a.csv").
fs::path Join(const std::string& dir, const fs::path& name) {
  fs::path joined = (platform::PathFromText(dir) / name).lexically_normal();
  return joined.empty() ? fs::path(".") : joined;
}

// A path for a message: a name with a line break or an escape sequence in it
// is quoted, so that it cannot begin a log line of its own.
std::string Shown(const fs::path& path) { return util::QuoteIfControl(platform::PathText(path)); }

// Whether the name is told about for the first time in this process.
bool FirstMention(const std::string& name) {
  static std::mutex mu;
  static std::set<std::string> told;
  std::lock_guard lock(mu);
  return told.insert(name).second;
}

// The problem of the work area itself, told once like a file's.
constexpr char kWorkAreaProblem[] = "work area";

// A file not yet claimed is known by its name; a claimed one by its claim.
std::string NameKey(const std::string& name) { return "name:" + name; }

// The rows a journal says are written, for a message: "1, 2 and 5".
std::string RowList(const std::set<std::size_t>& rows) {
  if (rows.empty()) return "none";
  std::vector<std::string> texts;
  for (std::size_t row : rows) texts.push_back(std::to_string(row));
  if (texts.size() == 1) return texts[0];
  std::string last = texts.back();
  texts.pop_back();
  return fmt::format("{} and {}", fmt::join(texts, ", "), last);
}

// A journal gone or damaged: any row may have been written before, and
// every one is written again, named.
std::string LostJournalText(const FileImport& f) {
  std::vector<std::string> rows;
  for (std::size_t row = 1; row <= f.rows.size(); ++row) {
    rows.push_back(
        fmt::format("row {} (order {})", row, util::QuoteIfControl(f.rows.Row(row - 1).Id)));
  }
  const std::string last = rows.back();
  rows.pop_back();
  const std::string named =
      rows.empty() ? last : fmt::format("{} and {}", fmt::join(rows, ", "), last);
  return fmt::format(
      "the import journal of {} {}: which of its rows were written into the ERP before is not "
      "known, and all are written again: check the ERP for a double record of {}",
      f.shown, f.journal->Lost(), named);
}

}  // namespace

std::unique_ptr<Importer> New() {
  auto imp = std::unique_ptr<Importer>(new Importer);
  imp->cfg = &config::New();
  imp->log = logger::New("importer");
  const std::string& watch = imp->cfg->trackingimport.WatchPath;
  imp->watchPath = platform::PathFromText(watch);
  imp->archivePath = Join(watch, "archive");
  imp->failed_path_ = Join(watch, "failed");
  // A failure shows later, when a file cannot be archived.
  (void)platform::CreateDirectories(imp->archivePath, kFolderMode);
  return imp;
}

PassResult Importer::Import(const SkipFiles& skip, WhenBusy when_busy) {
  PassResult pass;
  RunningPass running;
  if (!outage_ && !own_outage_) {
    own_outage_ = std::make_unique<ErpOutage>(log, ErpOutage::Retry::kNextRun, nullptr);
  }
  outage_now_ = outage_ ? outage_ : own_outage_.get();
  if (!session_ && !own_session_) {
    own_session_ = std::make_unique<ToolSession>(std::chrono::milliseconds::zero());
  }
  session_now_ = session_ ? session_ : own_session_.get();
  if (StopRequested()) {
    pass.interrupted = true;
    return pass;
  }
  const auto& ti = cfg->trackingimport;
  auto separator = Separator(ti.Delimiter);
  if (!separator.ok()) {
    log.Error("cannot import: " + separator.error());
    pass.refused = true;
    return pass;
  }
  std::error_code ec;
  // A missing folder holds nothing to import.
  if (!fs::is_directory(watchPath, ec)) return pass;

  auto area = WorkArea::Open(watchPath);
  if (!area.ok()) {
    // Told once, as a file's problem is: the service tries every minute.
    TellFileProblem(
        log, kWorkAreaProblem,
        fmt::format("cannot import {}: its work area is not safe to use: {}; nothing is imported "
                    "until it is removed or renamed, so that Lumeport can make its own",
                    ti.WatchPath, area.error()));
    pass.refused = true;
    pass.work_area_unsafe = area.error();
    return pass;
  }
  pass.work_area_usable = true;
  if (std::optional<std::string> was = ForgetProblem(kWorkAreaProblem)) {
    log.Info(fmt::format("the work area of {} can be used again; before, {}", ti.WatchPath, *was));
  }
  const WorkArea& held = area.value();
  // The tool kept from the last pass holds the lock still, and so does its
  // session.
  std::unique_ptr<platform::FolderLock> lock = session_now_->Resume(held.folder().path());
  if (!lock) {
    lock = TakeLock([&] { return held.folder().TryLock(); },
                    {.watch = ti.WatchPath, .work_area = platform::PathText(held.folder().path())},
                    when_busy, log, &pass);
  }
  // Whichever way the pass ends, the session decides what becomes of the
  // tool and the lock.
  struct PauseAtEnd {
    ToolSession& session;
    const fs::path& folder;
    std::unique_ptr<platform::FolderLock>& lock;
    ~PauseAtEnd() { session.Pause(folder, std::move(lock)); }
  } pause_at_end{*session_now_, held.folder().path(), lock};
  if (!lock) return pass;
  // The files archived since the last group's end are finished, while the
  // lock is held still.
  struct EndGroupAtEnd {
    Importer& importer;
    WorkArea& area;
    ~EndGroupAtEnd() { importer.EndGroup(area); }
  } end_group_at_end{*this, area.value()};

  // Files claimed by an earlier pass first: their rows were begun.
  auto claims = area.value().Claims();
  if (!claims.ok()) {
    log.Error(fmt::format("cannot import {}: {}", ti.WatchPath, claims.error()));
    pass.blocked = true;
    return pass;
  }
  for (const Claim& claim : claims.value()) {
    if (StopRequested() || !ImportClaim(claim, separator.value(), area.value(), &pass)) {
      if (!pass.erp_unreachable) pass.interrupted = true;
      return pass;
    }
    if (archived_.files.size() >= kClaimedTogether) EndGroup(area.value());
  }
  EndGroup(area.value());

  auto listed = area.value().watched().List();
  if (!listed.ok()) {
    log.Error(fmt::format("cannot import {}: {}", ti.WatchPath, listed.error()));
    pass.blocked = true;
    return pass;
  }
  struct Candidate {
    fs::path file;
    const platform::DirEntry* entry;
  };
  std::vector<Candidate> candidates;
  for (const auto& entry : listed.value()) {
    if (entry.is_dir) continue;
    fs::path file = Join(ti.WatchPath, entry.native_name);
    if (!IsImportFileName(entry.name)) {
      if (LooksLikeImportFileName(entry.name) && FirstMention(entry.name)) {
        log.Warn(fmt::format("{} is not imported: only names ending in \"{}\" in lower case are",
                             Shown(file), kImportExtension));
      }
      continue;
    }
    // A link could lead to a file that whoever put it there may not read.
    if (platform::IsLink(file)) {
      if (FirstMention(entry.name)) {
        log.Warn(
            fmt::format("{} is not imported: it is a link, which is not followed", Shown(file)));
      }
      continue;
    }
    candidates.push_back({std::move(file), &entry});
  }
  std::vector<bool> left;
  if (skip) {
    std::vector<fs::path> files;
    files.reserve(candidates.size());
    for (const Candidate& c : candidates) files.push_back(c.file);
    left = skip(files);
  }
  std::vector<const Candidate*> settled;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i >= left.size() || !left[i]) settled.push_back(&candidates[i]);
  }
  // Claimed a group at a time: the syncs of a claim that do not depend on
  // the file are shared by the group, and a stop or an outage leaves at
  // most the rest of one group claimed, which the next pass finishes first.
  for (std::size_t first = 0; first < settled.size(); first += kClaimedTogether) {
    if (StopRequested()) {
      pass.interrupted = true;
      return pass;
    }
    const std::size_t end = std::min(settled.size(), first + kClaimedTogether);
    std::vector<WorkArea::Wanted> wanted;
    for (std::size_t i = first; i < end; ++i) {
      const platform::DirEntry& entry = *settled[i]->entry;
      wanted.push_back({.file_name = entry.native_name, .name = entry.name});
    }
    std::vector<WorkArea::Taken> taken = area.value().TakeAll(wanted);
    for (std::size_t i = 0; i < taken.size(); ++i) {
      if (taken[i].claim.ok()) continue;
      // Still being written: a later pass takes it.
      if (taken[i].in_use) continue;
      TellFileProblem(log, NameKey(wanted[i].name),
                      fmt::format("cannot import {}: {}", Shown(settled[first + i]->file),
                                  taken[i].claim.error()),
                      logger::Event::kError);
      ++pass.files_set_aside;
    }
    for (const WorkArea::Taken& t : taken) {
      if (!t.claim.ok()) continue;
      if (StopRequested() ||
          !ImportClaim(t.claim.value(), separator.value(), area.value(), &pass)) {
        if (!pass.erp_unreachable) pass.interrupted = true;
        return pass;
      }
    }
    EndGroup(area.value());
  }
  return pass;
}

bool Importer::ImportClaim(const Claim& claim, char separator, WorkArea& area, PassResult* pass) {
  FileImport f{
      .claim = claim,
      .shown = Shown(Join(cfg->trackingimport.WatchPath, platform::PathFromText(claim.name)))};
  const Destinations to{.archive = archivePath, .failed = failed_path_, .work_area = &area};
  log.Info("importing tracking info file " + f.shown);

  ClaimedHeaders headers(area.folder());
  const platform::HeldFolder& at = *claim.folder;
  const ReadRequest request{.folder = &at,
                            .file = claim.file_name,
                            .shown = f.shown,
                            .separator = separator,
                            .largest_mb = cfg->trackingimport.MaxFileMB,
                            .empty_date = ClaimDate(claim),
                            // Once read with another file's header, a claim is always read so.
                            .earlier_header = [&] {
                              std::optional<EarlierHeader> kept = ClaimHeader(claim);
                              return kept ? kept : headers.Find(claim.name);
                            }};
  ReadOutcome read = readfile(request);
  if (!read.rows) {
    ++pass->files_set_aside;
    if (read.failure == ReadFailure::kSetAside) {
      SetAside(claim, f.shown, read.message, to, log);
    } else {
      // It stays claimed, and every later pass tries again.
      TellFileProblem(log, claim.id, read.message, logger::Event::kError);
    }
    return true;
  }
  f.rows = std::move(*read.rows);
  if (!HeaderRecorded(claim, f, headers, separator)) {
    ++pass->files_set_aside;
    return true;
  }

  auto opened = Journal::Open(claim.folder, kJournalName, kJournalBegunName);
  if (!opened.ok()) {
    TellFileProblem(
        log, claim.id,
        fmt::format("cannot keep the import journal of {}: {}; the file is finished by a "
                    "later pass",
                    f.shown, opened.error()),
        logger::Event::kError);
    ++pass->files_set_aside;
    return true;
  }
  f.journal = std::move(opened).value();
  if (!f.journal->Lost().empty() && f.rows.size() > 0) {
    log.Error(LostJournalText(f));
  }
  ImportedRecord record(area.folder());
  if (!f.journal->Resumed()) {
    if (auto earlier = record.Find(f.rows.hash)) {
      const std::filesystem::path archived = archivePath / platform::PathFromText(*earlier);
      if (SecondName(f, archived, area)) return true;
      log.Warn(fmt::format(
          "{} has the same content as {}, imported within the last {} days; it is imported "
          "again in full",
          f.shown, Shown(archivePath / platform::PathFromText(*earlier)),
          std::chrono::duration_cast<std::chrono::hours>(kImportedKept).count() / 24));
    }
  }

  for (;;) {
    const JournalState& earlier = f.journal->State();
    f.refused = earlier.refused;
    std::size_t finished = 0;
    for (std::size_t row = 1; row <= f.rows.size(); ++row) finished += earlier.Finished(row);
    if (finished > 0) {
      log.Info(fmt::format("{} of {} rows of {} were finished by an earlier pass; they are skipped",
                           finished, f.rows.size(), f.shown));
    }
    switch (WriteRows(
        f, *cfg, log, progress_, *outage_now_, session_now_->tool(),
        [&] { return FilesWaiting(watchPath); }, pass)) {
      case RowsEnd::kDone:
        break;
      case RowsEnd::kStopped:
      case RowsEnd::kUnreachable:
        return false;
      case RowsEnd::kLeftClaimed:
        ++pass->files_set_aside;
        return true;
    }
    // The archive must hold what was written: rows appended meanwhile are
    // written too, any other change sets the file aside.
    auto now = at.IdentityOf(claim.file_name);
    if (now.ok() && now.value() == f.rows.read_as) {
      // A writer that keeps the file open goes on appending to it, also
      // once it is claimed or archived: it is finished only when the
      // writer has let go, and a later pass writes what it appended.
      if (!platform::HeldOpenForWriting(claim.file)) break;
      TellFileProblem(log, claim.id,
                      fmt::format("{} is still held open for writing by another program, which "
                                  "may append rows to it; the rows so far are written, and a "
                                  "later pass finishes the file once it is closed",
                                  f.shown),
                      logger::Event::kError);
      ++pass->files_set_aside;
      return true;
    }
    if (now.ok() && GrewSince(at, claim.file_name, f.rows)) {
      ReadOutcome again = readfile(request);
      if (again.rows && again.rows->size() >= f.rows.size()) {
        f.rows = std::move(*again.rows);
        continue;
      }
    }
    const std::string why =
        fmt::format("{} changed while it was imported; rows already written into the ERP: {}",
                    f.shown, RowList(f.journal->State().written));
    f.journal.reset();
    ++pass->files_set_aside;
    SetAside(claim, f.shown, why, to, log);
    return true;
  }

  if (!SaveRefusedRows(f, separator, to, log, pass)) return true;
  if (ArchiveClaim(f, to, record, log, pass, &archived_)) {
    ProblemSolved(claim.id, f.shown);
    ProblemSolved(NameKey(claim.name), f.shown);
  }
  return true;
}

bool Importer::SecondName(FileImport& f, const std::filesystem::path& archived, WorkArea& area) {
  // A claim moves the file's name out of the watched folder; a power loss
  // before the watched folder is on the device may bring that name back
  // beside the claimed one. The file was imported through the claim: its
  // second name is dropped, not imported again. A file dropped again is a
  // file of its own, even with the same bytes.
  auto was = platform::IdentityOf(archived);
  if (!was.ok() || !was.value().SameFile(f.rows.read_as)) return false;
  // The archive move and the record's entry on the device first: a second
  // power cut before that could bring this name back with the archived file
  // or the entry lost, and it would be imported again.
  EndGroup(area);
  log.Warn(
      fmt::format("{} is a second name of {}, which was imported already (a power loss "
                  "cut its claim short); it is not imported again",
                  f.shown, Shown(archived)));
  f.journal.reset();
  (void)f.claim.folder->Remove(f.claim.file_name);
  area.Release(f.claim);
  return true;
}

bool Importer::HeaderRecorded(const Claim& claim, const FileImport& f, ClaimedHeaders& headers,
                              char separator) {
  const std::optional<EarlierHeader>& earlier = f.rows.earlier_header;
  if (!earlier) {
    // Failing that, a file continuing this one would be set aside: worth a
    // warning, not the file.
    if (Status remembered = headers.Remember(claim.name, f.rows.table.Record(0));
        !remembered.ok()) {
      log.Warn(fmt::format("cannot record the header row of {}: {}", f.shown, remembered.error()));
    }
    return true;
  }
  if (ClaimHeader(claim)) return true;
  // Its rows are counted under this header from now on: on the device
  // before the first of them is written.
  if (Status kept = KeepClaimHeader(claim, *earlier); !kept.ok()) {
    TellFileProblem(log, claim.id,
                    fmt::format("cannot keep the header row that {} is read with: {}; the file is "
                                "finished by a later pass",
                                f.shown, kept.error()),
                    logger::Event::kError);
    return false;
  }
  const auto t = platform::ToLocalTime(util::TimePoint(std::chrono::seconds(earlier->claimed_at)));
  log.Info(
      fmt::format("{} has no header row: it continues the file of that name claimed at "
                  "{:04}-{:02}-{:02} {:02}:{:02}:{:02} and is read with that file's header, {}",
                  f.shown, t.year, t.month, t.day, t.hour, t.minute, t.second,
                  util::QuoteIfControl(
                      fmt::format("{}", fmt::join(earlier->header, std::string(1, separator))))));
  // The next file of the name may continue this one too.
  (void)headers.Remember(claim.name, earlier->header);
  return true;
}

void Importer::EndGroup(WorkArea& area) {
  FinishArchived(&archived_,
                 {.archive = archivePath, .failed = failed_path_, .work_area = &area}, log);
  (void)ImportedRecord(area.folder()).Flush();
}

void Importer::ProblemSolved(const std::string& key, const std::string& shown) {
  if (std::optional<std::string> was = ForgetProblem(key)) {
    log.Info(fmt::format("{} was imported after all; before, {}", shown, *was));
  }
}

}  // namespace importer
