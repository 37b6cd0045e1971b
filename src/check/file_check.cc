/*
 * Turns one path into a CheckedFile by going through the importer's steps. A link, a folder that
 * cannot be opened or a failed reading sets `error` and ends the work with no rows, while an
 * unsuitable name only adds a note and the reading goes on. Rows that were read are numbered and
 * put to DateRefusal one by one.
 */
#include "check/file_check.h"

#include <fmt/format.h>

#include "check/shipping_date.h"
#include "importer/import_file_name.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "util/clock.h"

namespace check {

// A note alone is enough for false, even when every row was read well. A file without rows, notes
// or error counts as clean.
bool CheckedFile::Clean() const {
  if (error || !notes.empty()) return false;
  for (const CheckedRow& r : rows) {
    if (r.refusal) return false;
  }
  return true;
}

CheckedFile CheckFile(const std::filesystem::path& file, const std::string& shown, char separator,
                      std::int64_t largest_mb) {
  CheckedFile checked;
  checked.shown = shown;
  // As the pass's listing sees it: a link is passed over, never read.
  if (platform::IsLink(file)) {
    checked.error = fmt::format("{} is not imported: it is a link, which is not followed", shown);
    return checked;
  }
  const std::string name = platform::PathText(file.filename());
  if (!importer::IsImportFileName(name)) {
    checked.notes.push_back(
        fmt::format("{} is not imported: only names ending in \"{}\" in lower "
                    "case are; it is read here all the same",
                    shown, importer::kImportExtension));
  }
  // A file claimed now would get today's date for a row without one.
  const platform::LocalTime today = platform::ToLocalTime(util::SystemNow());
  // Read through its folder's handle, as a pass reads a claimed file.
  auto folder = platform::HeldFolder::Open(file.parent_path(), platform::Links::kFollow);
  if (!folder.ok()) {
    checked.error = fmt::format("cannot open input file {}: {}", shown, folder.error());
    return checked;
  }
  // The date is written day first with leading zeros: 5 March 2024 becomes 05.03.2024.
  importer::ReadOutcome read = importer::readfile(
      {.folder = folder.value().get(),
       .file = file.filename(),
       .shown = shown,
       .separator = separator,
       .largest_mb = largest_mb,
       .empty_date = fmt::format("{:02}.{:02}.{:04}", today.day, today.month, today.year)});
  // A note made above stays beside the error, so a result can hold both.
  if (!read.rows) {
    checked.error = std::move(read.message);
    return checked;
  }
  const importer::ImportRows& rows = *read.rows;
  checked.rows.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    CheckedRow& r = checked.rows.emplace_back();
    r.number = i + 1;
    r.row = rows.Row(i);
    // Judged on the row as readfile gives it, after `empty_date` was handed in, not on the file's
    // raw text.
    r.refusal = DateRefusal(r.row.Trackingdate);
  }
  return checked;
}

}  // namespace check
