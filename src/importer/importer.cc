#include "importer/importer.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "importer/archive_name.h"
#include "importer/columns.h"
#include "importer/csv_reader.h"
#include "importer/csv_writer.h"
#include "importer/file_hash.h"
#include "importer/file_text.h"
#include "importer/import_file_name.h"
#include "importer/journal.h"
#include "importer/separator_guess.h"
#include "importer/stop.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/read_dir.h"
#include "platform/system.h"
#include "runner/runner.h"
#include "util/clock.h"

namespace importer {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kFolderMode = 0777;
// The journals, below the working directory beside the ERP write tool.
constexpr char kJournalFolder[] = ".tmp/journal";
// How often a pass of the service looks whether the other importer is done.
constexpr std::chrono::seconds kLockRetry{1};

// One data row of an import file.
struct trackingInfo {
  std::string Id;
  std::string Trackingcode;
  std::string Shippinginfo;
  std::string Trackingdate;
};

// The watch path joined with `name` and cleaned ("./import" + "a.csv" gives
// "import/a.csv").
fs::path Join(const std::string& dir, const fs::path& name) {
  fs::path joined = (platform::PathFromText(dir) / name).lexically_normal();
  return joined.empty() ? fs::path(".") : joined;
}

// Whether the name is told about for the first time in this process.
bool FirstMention(const std::string& name) {
  static std::mutex mu;
  static std::set<std::string> told;
  std::lock_guard lock(mu);
  return told.insert(name).second;
}

// The names of the columns without which a row cannot be booked.
std::vector<std::string_view> MissingKeyColumns(const Columns& columns) {
  std::vector<std::string_view> missing;
  if (!columns.order) missing.push_back("\"Order\"");
  if (!columns.tracking) missing.push_back("\"Tracking\"");
  return missing;
}

std::string Today() {
  auto t = platform::ToLocalTime(util::SystemNow());
  return fmt::format("{:02}.{:02}.{:04}", t.day, t.month, t.year);
}

std::string TimeStamp() {
  auto t = platform::ToLocalTime(util::SystemNow());
  return fmt::format("{:04}-{:02}-{:02}T{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute,
                     t.second);
}

// The data rows of one import file, all read before the first is written.
// They stay in the reader's records and become tracking rows one at a time:
// a file of a million short rows would otherwise be held twice over.
struct ImportRows {
  CsvTable table;  // the header first
  Columns columns;
  std::string today;
  std::string hash;  // of the file's bytes

  std::size_t size() const { return table.empty() ? 0 : table.size() - 1; }

  // Data row `i` (from 0), an empty date filled with today's.
  trackingInfo Row(std::size_t i) const {
    trackingInfo row{Cell(table, i + 1, columns.order), Cell(table, i + 1, columns.tracking),
                     Cell(table, i + 1, columns.shipping_info),
                     Cell(table, i + 1, columns.shipping_date)};
    if (row.Trackingdate.empty()) row.Trackingdate = today;
    return row;
  }
};

// Why a file could not be read, and so what becomes of it.
enum class ReadFailure {
  kRetryLater,  // it cannot be opened: most likely its writer still holds it
  kSetAside,    // it is no import file this program can read: for a human
};

struct ReadOutcome {
  std::optional<ImportRows> rows;
  ReadFailure failure = ReadFailure::kRetryLater;
  std::string message;  // the error to log when there are no rows
};

// The rows of one import file in file order.
ReadOutcome readfile(const fs::path& file, char separator) {
  ReadOutcome outcome;
  std::string text;
  std::uint64_t quick_sum = 0;
  {
    auto raw = platform::ReadWholeFile(file, platform::Links::kRefuse);
    if (!raw.ok()) {
      outcome.failure = ReadFailure::kRetryLater;
      outcome.message =
          fmt::format("cannot open input file {}: {}", platform::PathText(file), raw.error());
      return outcome;
    }
    quick_sum = QuickSumOf(raw.value());
    text = DecodeFileText(std::move(raw).value());
  }
  auto records = ReadCsv(std::move(text), separator);
  if (!records.ok()) {
    outcome.failure = ReadFailure::kSetAside;
    outcome.message =
        fmt::format("cannot read csv file {}: {}", platform::PathText(file), records.error());
    return outcome;
  }
  Columns columns = FindColumns(records.value().Record(0));
  // A row without order or tracking code would be booked empty in the ERP.
  if (auto missing = MissingKeyColumns(columns); !missing.empty()) {
    outcome.failure = ReadFailure::kSetAside;
    outcome.message =
        fmt::format("cannot read csv file {}: the header row has no {} {}",
                    platform::PathText(file), missing.size() == 1 ? "column" : "columns",
                    fmt::join(missing, " and ")) +
        SeparatorHint(records.value().Record(0), separator);
    return outcome;
  }
  auto hash = HashOfUnchangedFile(file, quick_sum);
  if (!hash.ok()) {
    outcome.failure = ReadFailure::kRetryLater;
    outcome.message =
        fmt::format("cannot read input file {}: {}", platform::PathText(file), hash.error());
    return outcome;
  }
  ImportRows& rows = outcome.rows.emplace();
  rows.table = std::move(records).value();
  rows.columns = columns;
  rows.today = Today();
  rows.hash = std::move(hash).value();
  return outcome;
}

// The separator a pass would parse with; an error when the setting cannot be one.
Result<char> Separator(const std::string& delimiter) {
  if (delimiter.empty()) {
    return Error{
        "the setting trackingimport.delimiter is empty; set it to the separator of the "
        "import files, for example \";\""};
  }
  char separator = delimiter[0];
  if (!IsUsableSeparator(separator)) {
    return Error{"the setting trackingimport.delimiter cannot separate fields: " +
                 std::string("csv: invalid field or comment delimiter")};
  }
  return separator;
}

}  // namespace

std::unique_ptr<Importer> New() {
  auto imp = std::unique_ptr<Importer>(new Importer);
  imp->cfg = &config::New();
  imp->log = logger::New("importer");
  const std::string& watch = imp->cfg->trackingimport.WatchPath;
  imp->archivePath = Join(watch, "archive");
  imp->failed_path_ = Join(watch, "failed");
  imp->journal_path_ =
      platform::WorkingDirectory().value_or(".") / platform::PathFromText(kJournalFolder);
  // A failure shows later, when a file cannot be archived.
  (void)platform::CreateDirectories(imp->archivePath, kFolderMode);
  return imp;
}

namespace {

// A free name "<prefix>-<name>" in `folder`: a name taken already gets a
// number after the prefix.
fs::path FreeName(const fs::path& folder, const std::string& prefix, const std::string& name) {
  fs::path target = folder / platform::PathFromText(StampedName(prefix, name));
  std::error_code ec;
  for (int n = 2; fs::exists(target, ec); ++n) {
    target = folder / platform::PathFromText(StampedName(fmt::format("{}-{}", prefix, n), name));
  }
  return target;
}

// archive and failed lie in the watched folder, where others may write: one
// replaced by a link or junction would carry files (and, with the program's
// rights, the writing of them) wherever it leads.
std::optional<std::string> LinkedFolder(const fs::path& file, const fs::path& folder) {
  if (!platform::IsLink(folder)) return std::nullopt;
  return fmt::format(
      "cannot move {} into {}: that folder is a link or junction, which is not "
      "followed; the file stays",
      platform::PathText(file), platform::PathText(folder));
}

// Moves `file` into `folder` as "<time stamp>-<name>", never over an existing
// file: a name taken already gets a number between stamp and name.
Status MoveStamped(const fs::path& file, const fs::path& folder) {
  (void)platform::CreateDirectories(folder, kFolderMode);
  const std::string name = platform::PathText(file.filename());
  return platform::RenameReplacing(file, FreeName(folder, TimeStamp(), name));
}

// Writes the refused `rows` (from 1) of `file` with its header into a new
// file in `folder`: "<time stamp>.refused-<name>", apart from the whole files
// set aside there ("<time stamp>-<name>"). Gives the new file's path.
Result<fs::path> SaveRefusedRows(const fs::path& file, const ImportRows& rows,
                                 const std::set<std::size_t>& refused, char separator,
                                 const fs::path& folder) {
  if (platform::IsLink(folder)) {
    return Error{
        fmt::format("{} is a link or junction, which is not followed", platform::PathText(folder))};
  }
  if (Status made = platform::CreateDirectories(folder, kFolderMode); !made.ok()) {
    return Error{made.error()};
  }
  std::vector<std::size_t> records = {0};
  records.insert(records.end(), refused.begin(), refused.end());
  const std::string text = WriteCsv(rows.table, records, separator);
  const std::string name = platform::PathText(file.filename());
  const std::string prefix = TimeStamp() + ".refused";
  for (;;) {
    fs::path target = FreeName(folder, prefix, name);
    bool exists = false;
    Status written = platform::WriteNewFile(target, text, &exists);
    if (written.ok()) return target;
    // Taken between the look and the write: another name.
    if (!exists) return Error{written.error()};
  }
}

}  // namespace

PassResult Importer::Import(const SkipFile& skip, WhenBusy when_busy) {
  PassResult pass;
  RunningPass running;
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

  // One importer per watched folder: two would write every row twice.
  std::unique_ptr<platform::FolderLock> lock;
  for (bool told = false;;) {
    auto taken = platform::FolderLock::TryTake(platform::PathFromText(ti.WatchPath));
    if (!taken.ok()) {
      std::error_code ec;
      // A missing folder holds nothing to import, as its empty listing says.
      if (!fs::is_directory(platform::PathFromText(ti.WatchPath), ec)) return pass;
      // One that cannot be locked is imported all the same.
      log.Warn(fmt::format("cannot lock the watched folder {}: {}", ti.WatchPath, taken.error()));
      break;
    }
    lock = std::move(taken).value();
    if (lock) break;
    if (when_busy == WhenBusy::kGiveUp) {
      log.Warn(fmt::format("another import of {} is running; nothing imported", ti.WatchPath));
      pass.busy = true;
      return pass;
    }
    if (!told) {
      log.Info(fmt::format("waiting for another import of {} to end", ti.WatchPath));
      told = true;
    }
    std::this_thread::sleep_for(kLockRetry);
    if (StopRequested()) {
      pass.interrupted = true;
      return pass;
    }
  }

  // The contents of the import files seen in this pass; journals of other
  // contents belong to files that are gone, unless a file was not looked at.
  std::set<std::string> seen;
  bool saw_all = true;
  for (const auto& entry : platform::ReadDir(platform::PathFromText(ti.WatchPath))) {
    if (entry.is_dir) continue;
    const fs::path file = Join(ti.WatchPath, entry.native_name);
    if (!IsImportFileName(entry.name)) {
      if (LooksLikeImportFileName(entry.name) && FirstMention(entry.name)) {
        log.Warn(fmt::format("{} is not imported: only names ending in \"{}\" in lower case are",
                             platform::PathText(file), kImportExtension));
      }
      continue;
    }
    // A link could lead to a file that whoever put it there may not read.
    if (platform::IsLink(file)) {
      if (FirstMention(entry.name)) {
        log.Warn(fmt::format("{} is not imported: it is a link, which is not followed",
                             platform::PathText(file)));
      }
      continue;
    }
    if (skip && skip(file)) {
      saw_all = false;
      continue;
    }
    if (StopRequested()) {
      pass.interrupted = true;
      return pass;
    }
    const FileOutcome done = ImportFile(file, separator.value(), &pass);
    if (done.stopped) {
      pass.interrupted = true;
      return pass;
    }
    if (done.unread) saw_all = false;
    if (!done.hash.empty()) seen.insert(done.hash);
  }
  if (saw_all) RemoveJournalsExcept(journal_path_, seen);
  return pass;
}

Importer::FileOutcome Importer::ImportFile(const fs::path& file, char separator, PassResult* pass) {
  FileOutcome done;
  const auto& ti = cfg->trackingimport;
  const std::string file_text = platform::PathText(file);
  log.Info("importing tracking info file " + file_text);

  ReadOutcome read = readfile(file, separator);
  if (!read.rows) {
    done.unread = read.failure == ReadFailure::kRetryLater;
    log.Error(read.message);
    ++pass->files_set_aside;
    if (read.failure == ReadFailure::kSetAside) {
      if (auto linked = LinkedFolder(file, failed_path_)) {
        log.Error(*linked);
      } else if (Status moved = MoveStamped(file, failed_path_); !moved.ok()) {
        log.Warn("cannot move file to failed: " + moved.error());
      }
    }
    return done;
  }
  const ImportRows& rows = *read.rows;
  done.hash = rows.hash;

  // Without its journal the file is imported as it always was: whole.
  std::unique_ptr<Journal> journal;
  auto opened = Journal::Open(journal_path_, rows.hash);
  if (opened.ok()) {
    journal = std::move(opened).value();
  } else {
    log.Error(fmt::format("cannot keep the import journal of {}, resuming is off for this file: {}",
                          file_text, opened.error()));
  }
  // Stops keeping the journal after a failed entry; said once.
  auto keep = [&](Status entry) {
    if (entry.ok()) return;
    log.Error(fmt::format("cannot keep the import journal of {}, resuming is off for this file: {}",
                          file_text, entry.error()));
    journal.reset();
  };

  std::set<std::size_t> refused;
  if (journal) {
    const JournalState& earlier = journal->State();
    refused = earlier.refused;
    std::size_t finished = 0;
    for (std::size_t row = 1; row <= rows.size(); ++row) finished += earlier.Finished(row);
    if (finished > 0) {
      log.Info(fmt::format("{} of {} rows of {} were finished by an earlier pass; they are skipped",
                           finished, rows.size(), file_text));
    }
  }

  FileProgress told{.file = file_text, .rows = rows.size()};
  for (std::size_t row = 1; row <= rows.size(); ++row) {
    told.done += journal && journal->State().Finished(row);
  }
  told.refused = refused.size();
  auto tell = [&] {
    if (progress_) progress_(told);
  };
  struct EndTeller {
    std::function<void()> tell_end;
    ~EndTeller() { tell_end(); }
  } end_teller{[&] {
    told.ended = true;
    tell();
  }};
  tell();

  // One tool for the rows of this file: the tool this program carries
  // writes them all in one process.
  runner::Runner tool = runner::New();
  for (std::size_t row = 1; row <= rows.size(); ++row) {
    if (journal && journal->State().Finished(row)) continue;
    if (StopRequested()) {
      if (journal) keep(journal->Flush());
      done.stopped = true;
      return done;
    }
    const trackingInfo values = rows.Row(row - 1);
    if (journal && journal->State().InDoubt(row)) {
      log.Error(fmt::format(
          "row {} of {} (order {}) was being written when the import stopped; it is written "
          "again: check the ERP for a double record of order {}",
          row, file_text, values.Id, values.Id));
    }
    const std::string row_name =
        fmt::format("row {} of {} was not written into the ERP: order {}, tracking {}", row,
                    file_text, values.Id, values.Trackingcode);
    // The outcome of the row before and the start of this one are on the
    // device before the tool may write it: a crash repeats at most this
    // row, and names it.
    const runner::RowResult result = tool.Run({.host = ti.db.Host,
                                               .database = ti.db.Name,
                                               .user = ti.db.User,
                                               .password = ti.db.Password,
                                               .user_key = ti.KUser,
                                               .order = values.Id,
                                               .date = values.Trackingdate,
                                               .tracking_code = values.Trackingcode,
                                               .shipping_info = values.Shippinginfo},
                                              row_name, [&]() -> Status {
                                                if (!journal) return {};
                                                journal->Started(row);
                                                keep(journal->Flush());
                                                return {};
                                              });
    if (result.outcome == runner::Outcome::kWritten) {
      ++pass->rows_written;
      if (journal) journal->Written(row);
    } else if (result.outcome == runner::Outcome::kRefused) {
      refused.insert(row);
      if (journal) journal->Refused(row);
    } else {
      // Neither a refusal nor a guess: the file stays where it is, and a
      // later pass takes the row again.
      if (result.outcome == runner::Outcome::kUnknown) {
        log.Error(fmt::format(
            "row {} of {} (order {}, tracking {}) may have been written into the ERP: {}; it "
            "is written again by the next pass: check the ERP for a double record of order {}",
            row, file_text, values.Id, values.Trackingcode, result.why, values.Id));
      } else {
        log.Error(fmt::format(
            "row {} of {} (order {}, tracking {}) was not written into the ERP: {}; the file "
            "stays and is imported by a later pass",
            row, file_text, values.Id, values.Trackingcode, result.why));
      }
      if (journal) keep(journal->Flush());
      ++pass->files_set_aside;
      done.unread = true;
      return done;
    }
    ++told.done;
    told.refused = refused.size();
    tell();
  }
  if (journal) keep(journal->Flush());

  if (!refused.empty() && !(journal && !journal->State().refused_rows_file.empty())) {
    pass->rows_failed += static_cast<int>(refused.size());
    auto saved = SaveRefusedRows(file, rows, refused, separator, failed_path_);
    if (saved.ok()) {
      const std::string saved_text = platform::PathText(saved.value());
      log.Error(fmt::format(
          "the rows of {} that were not written ({}) are kept in {}; moved into the watched "
          "folder, they are tried again",
          file_text, refused.size(), saved_text));
      if (journal) {
        journal->RefusedRowsSaved(saved_text);
        keep(journal->Flush());
      }
    } else {
      log.Error(fmt::format("cannot keep the rows of {} that were not written ({}): {}", file_text,
                            refused.size(), saved.error()));
    }
  }

  // If the move fails, the journal stays: the next pass writes no row
  // again, it only tries the move once more.
  if (auto linked = LinkedFolder(file, archivePath)) {
    log.Error(*linked);
    ++pass->files_set_aside;
  } else if (Status archived = archiveFile(file); !archived.ok()) {
    log.Warn("cannot archive file: " + archived.error());
    ++pass->files_set_aside;
  } else {
    ++pass->files_archived;
    if (journal) (void)journal->Remove();
  }
  return done;
}

Status Importer::archiveFile(const fs::path& file) { return MoveStamped(file, archivePath); }

}  // namespace importer
