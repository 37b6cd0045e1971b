#include "importer/importer.h"

#include <fmt/format.h>

#include "importer/archive_name.h"
#include "importer/columns.h"
#include "importer/csv_reader.h"
#include "importer/file_text.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "runner/runner.h"
#include "util/clock.h"
#include "util/readdir.h"

namespace importer {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kFolderMode = 0777;
constexpr std::string_view kImportExtension = ".csv";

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

bool IsImportFile(const std::string& name) {
  auto dot = name.rfind('.');
  return dot != std::string::npos && std::string_view(name).substr(dot) == kImportExtension;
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
  std::vector<CsvRecord> table;  // the header first
  Columns columns;
  std::string today;

  std::size_t size() const { return table.empty() ? 0 : table.size() - 1; }

  // Data row `i` (from 0), an empty date filled with today's.
  trackingInfo Row(std::size_t i) const {
    const CsvRecord& record = table[i + 1];
    trackingInfo row{Cell(record, columns.order), Cell(record, columns.tracking),
                     Cell(record, columns.shipping_info), Cell(record, columns.shipping_date)};
    if (row.Trackingdate.empty()) row.Trackingdate = today;
    return row;
  }
};

// The rows of one import file in file order. The error is the message to log.
Result<ImportRows> readfile(const fs::path& file, char separator) {
  std::string text;
  {
    auto raw = platform::ReadWholeFile(file);
    if (!raw.ok()) {
      return Error{
          fmt::format("cannot open input file {}: {}", platform::PathText(file), raw.error())};
    }
    text = DecodeFileText(std::move(raw).value());
  }
  auto records = ReadCsv(text, separator);
  if (!records.ok()) {
    return Error{
        fmt::format("cannot read csv file {}: {}", platform::PathText(file), records.error())};
  }
  ImportRows rows;
  rows.table = std::move(records).value();
  rows.columns = FindColumns(rows.table.front());
  rows.today = Today();
  return rows;
}

// The separator a pass would parse with; an error when the setting cannot be one.
Result<char> Separator(const std::string& delimiter) {
  if (delimiter.empty()) {
    return Error{
        "the setting trackingimport.delimiter is empty; set it to the separator of the "
        "import files, for example \";\""};
  }
  char separator = delimiter[0];
  if (auto probe = ReadCsv("", separator); !probe.ok() && probe.error().starts_with("csv:")) {
    return Error{"the setting trackingimport.delimiter cannot separate fields: " + probe.error()};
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
  imp->failedPath = Join(watch, "failed");
  // A failure shows later, when a file cannot be archived.
  (void)platform::CreateDirectories(imp->archivePath, kFolderMode);
  return imp;
}

namespace {

// Moves `file` into `folder` as "<time stamp>-<name>", never over an existing
// file: a name taken already gets a number between stamp and name.
Status MoveStamped(const fs::path& file, const fs::path& folder) {
  (void)platform::CreateDirectories(folder, kFolderMode);
  const std::string name = platform::PathText(file.filename());
  const std::string stamp = TimeStamp();
  fs::path target = folder / platform::PathFromText(StampedName(stamp, name));
  std::error_code ec;
  for (int n = 2; fs::exists(target, ec); ++n) {
    target = folder / platform::PathFromText(StampedName(fmt::format("{}-{}", stamp, n), name));
  }
  return platform::RenameReplacing(file, target);
}

}  // namespace

PassResult Importer::Import(const SkipFile& skip) {
  PassResult pass;
  const auto& ti = cfg->trackingimport;
  auto separator = Separator(ti.Delimiter);
  if (!separator.ok()) {
    log.Error("cannot import: " + separator.error());
    pass.refused = true;
    return pass;
  }

  for (const auto& entry : util::ReadDir(platform::PathFromText(ti.WatchPath))) {
    if (entry.is_dir || !IsImportFile(entry.name)) continue;
    const fs::path file = Join(ti.WatchPath, entry.native_name);
    if (skip && skip(file)) continue;
    log.Info("importing tracking info file " + platform::PathText(file));

    auto rows = readfile(file, separator.value());
    if (!rows.ok()) {
      log.Error(rows.error());
      ++pass.files_set_aside;
      if (rows.error().starts_with("cannot read csv file")) {
        // Not an import file this program can read; set aside for a human.
        if (Status moved = MoveStamped(file, failedPath); !moved.ok()) {
          log.Warn("cannot move file to failed: " + moved.error());
        }
      }
      // A file that cannot be opened is most likely still held by its
      // writer; it stays for a later pass.
      continue;
    }
    for (std::size_t i = 0; i < rows->size(); ++i) {
      const trackingInfo row = rows->Row(i);
      runner::Runner r = runner::New();
      if (!r.Run(ti.db.Host, ti.db.Name, ti.db.User, ti.db.Password, ti.KUser, row.Id,
                 row.Trackingdate, row.Trackingcode, row.Shippinginfo)) {
        ++pass.rows_failed;
      }
    }

    if (Status archived = archiveFile(file); !archived.ok()) {
      log.Warn("cannot archive file: " + archived.error());
      ++pass.files_set_aside;
    } else {
      ++pass.files_archived;
    }
  }
  return pass;
}

Status Importer::archiveFile(const fs::path& file) { return MoveStamped(file, archivePath); }

}  // namespace importer
