#include "importer/read_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "csv/csv_writer.h"
#include "csv/file_text.h"
#include "csv/separator_guess.h"
#include "importer/file_hash.h"
#include "platform/local_time.h"
#include "util/clock.h"

namespace importer {
namespace {

namespace fs = std::filesystem;

// A writer that still has the file open may change it while it is read.
constexpr int kReadTries = 3;

// The names of the columns without which a row cannot be booked.
std::vector<std::string_view> MissingKeyColumns(const Columns& columns) {
  std::vector<std::string_view> missing;
  if (!columns.order) missing.push_back("\"Order\"");
  if (!columns.tracking) missing.push_back("\"Tracking\"");
  return missing;
}

bool NoColumn(const Columns& columns) {
  return !columns.order && !columns.tracking && !columns.shipping_info && !columns.shipping_date;
}

// `table` as data rows under `header`, which has as many fields. Written
// out and read again: the writer gives back what the reader read.
std::optional<csv::CsvTable> WithHeader(const csv::CsvRecord& header, const csv::CsvTable& table,
                                        char separator) {
  std::vector<std::size_t> all(table.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  std::string text = csv::WriteCsv({&header}, separator) + csv::WriteCsv(table, all, separator);
  auto again = csv::ReadCsv(std::string_view(text), separator);
  if (!again.ok() || again.value().fields() != header.size()) return std::nullopt;
  return std::move(again).value();
}

// Why a file whose first row is no header row was not read as the
// continuation of an earlier file of its name.
std::string HeaderlessHint(std::size_t fields, const std::optional<EarlierHeader>& earlier) {
  if (earlier && earlier->header.size() != fields) {
    const auto t =
        platform::ToLocalTime(util::TimePoint(std::chrono::seconds(earlier->claimed_at)));
    return fmt::format(
        "; its first row is no header row, and its {} fields do not match the {} columns of "
        "the header of the file of that name claimed at {:04}-{:02}-{:02} {:02}:{:02}:{:02}",
        fields, earlier->header.size(), t.year, t.month, t.day, t.hour, t.minute, t.second);
  }
  return fmt::format(
      "; its first row is no header row, and no file of that name was claimed in the last {} "
      "hours whose header it could continue (a station that adds rows to its file must write "
      "each file whole under another name and then rename it)",
      kHeaderServes.count());
}

}  // namespace

trackingInfo ImportRows::Row(std::size_t i) const {
  trackingInfo row{Cell(table, i + 1, columns.order), Cell(table, i + 1, columns.tracking),
                   Cell(table, i + 1, columns.shipping_info),
                   Cell(table, i + 1, columns.shipping_date)};
  if (row.Trackingdate.empty()) row.Trackingdate = empty_date;
  return row;
}

ReadOutcome readfile(const ReadRequest& request) {
  const platform::HeldFolder& at = *request.folder;
  const fs::path& name = request.file;
  const std::string& shown = request.shown;
  const char separator = request.separator;
  const std::int64_t largest_mb = request.largest_mb;
  const FileBytesReader read =
      request.read_bytes ? request.read_bytes : [](platform::HeldFile& file, std::size_t most) {
        return file.ReadUpTo(most);
      };
  ReadOutcome outcome;
  // Kept below what 64 bits hold, whatever the setting says.
  const std::uint64_t largest =
      std::uint64_t(std::clamp<std::int64_t>(largest_mb, 0, std::int64_t{1} << 40)) << 20;
  auto too_large = [&](std::uint64_t size) {
    ReadOutcome outcome;
    outcome.failure = ReadFailure::kSetAside;
    outcome.message = fmt::format(
        "cannot read input file {}: it holds {} bytes, more than the {} bytes an import file "
        "may have (the setting \"trackingimport.maxfilemb\" is {})",
        shown, size, largest, largest_mb);
    return outcome;
  };
  ByteBuffer text;
  std::uint64_t quick_sum = 0;
  platform::FileIdentity read_as;
  for (int tries = 1;; ++tries) {
    // Named pipes and devices never end, and a file of a size that no
    // export gives would take the memory of every other import: both are
    // for a human to look at.
    auto kind = at.IdentityOf(name);
    if (kind.ok() && !kind->regular) {
      outcome.failure = ReadFailure::kSetAside;
      outcome.message = fmt::format("cannot read input file {}: it is not a plain file", shown);
      return outcome;
    }
    auto opened = at.OpenFile(name);
    if (!opened.ok()) {
      outcome.failure = ReadFailure::kRetryLater;
      outcome.message = fmt::format("cannot open input file {}: {}", shown, opened.error());
      return outcome;
    }
    platform::HeldFile& in = *opened.value();
    // The size is the open file's, never the name's: the name may lead to
    // another file by now.
    auto before = in.Identity();
    if (before.ok() && before->size > largest) return too_large(before->size);
    auto raw =
        before.ok()
            ? read(in, static_cast<std::size_t>(std::min<std::uint64_t>(largest + 1, SIZE_MAX)))
            : Result<ByteBuffer>(Error{before.error()});
    auto after = in.Identity();
    if (!before.ok() || !raw.ok() || !after.ok()) {
      outcome.failure = ReadFailure::kRetryLater;
      outcome.message = fmt::format("cannot open input file {}: {}", shown,
                                    !raw.ok()      ? raw.error()
                                    : !before.ok() ? before.error()
                                                   : after.error());
      return outcome;
    }
    // Grown past the limit while it was read.
    if (raw->size() > largest) return too_large(std::max<std::uint64_t>(after->size, raw->size()));
    if (before.value() == after.value() && after.value().size == raw.value().size()) {
      read_as = after.value();
      quick_sum = QuickSumOf(raw.value().view());
      text = csv::DecodeFileText(std::move(raw).value());
      break;
    }
    if (tries == kReadTries) {
      outcome.failure = ReadFailure::kRetryLater;
      outcome.message =
          fmt::format("cannot read input file {}: it changes while it is read", shown);
      return outcome;
    }
  }
  auto records = csv::ReadCsv(std::move(text), separator);
  if (!records.ok()) {
    outcome.failure = ReadFailure::kSetAside;
    outcome.message = fmt::format("cannot read csv file {}: {}", shown, records.error());
    return outcome;
  }
  csv::CsvTable table = std::move(records).value();
  Columns columns = FindColumns(table.Record(0));
  std::optional<EarlierHeader> earlier;
  std::string headerless_hint;
  if (!MissingKeyColumns(columns).empty() && NoColumn(columns)) {
    // Its first row is a data row, not a header row that misspells a name.
    if (request.earlier_header) earlier = request.earlier_header();
    std::optional<csv::CsvTable> continued;
    if (earlier && earlier->header.size() == table.fields() &&
        MissingKeyColumns(FindColumns(earlier->header)).empty()) {
      continued = WithHeader(earlier->header, table, separator);
    }
    if (continued) {
      table = std::move(*continued);
      columns = FindColumns(earlier->header);
    } else {
      headerless_hint = HeaderlessHint(table.fields(), earlier);
      earlier.reset();
    }
  }
  // A row without order or tracking code would be booked empty in the ERP.
  if (auto missing = MissingKeyColumns(columns); !missing.empty()) {
    std::string separator_hint =
        csv::SeparatorHint(table.Record(0), separator, [](const csv::CsvRecord& header) {
          return MissingKeyColumns(FindColumns(header)).empty();
        });
    outcome.failure = ReadFailure::kSetAside;
    outcome.message =
        fmt::format("cannot read csv file {}: the header row has no {} {}", shown,
                    missing.size() == 1 ? "column" : "columns", fmt::join(missing, " and ")) +
        (separator_hint.empty() ? headerless_hint : separator_hint);
    return outcome;
  }
  auto hash = HashOfUnchangedFile(at, name, quick_sum, read_as.size);
  if (!hash.ok()) {
    outcome.failure = ReadFailure::kRetryLater;
    outcome.message = fmt::format("cannot read input file {}: {}", shown, hash.error());
    return outcome;
  }
  ImportRows& rows = outcome.rows.emplace();
  rows.table = std::move(table);
  rows.earlier_header = std::move(earlier);
  rows.columns = columns;
  rows.empty_date = request.empty_date;
  rows.hash = std::move(hash).value();
  rows.quick_sum = quick_sum;
  rows.read_as = read_as;
  return outcome;
}

bool GrewSince(const platform::HeldFolder& at, const fs::path& name, const ImportRows& rows) {
  auto opened = at.OpenFile(name);
  if (!opened.ok()) return false;
  platform::HeldFile& in = *opened.value();
  auto now = in.Identity();
  if (!now.ok() || !now.value().SameFile(rows.read_as) || now.value().size <= rows.read_as.size) {
    return false;
  }
  // Only the bytes that were read: whatever follows is read again by readfile.
  auto bytes = in.ReadUpTo(static_cast<std::size_t>(rows.read_as.size));
  if (!bytes.ok() || bytes->size() != rows.read_as.size) return false;
  return QuickSumOf(bytes->view()) == rows.quick_sum;
}

Result<char> Separator(const std::string& delimiter) {
  if (delimiter.empty()) {
    return Error{
        "the setting trackingimport.delimiter is empty; set it to the separator of the "
        "import files, for example \";\""};
  }
  char separator = delimiter[0];
  if (!csv::IsUsableSeparator(separator)) {
    return Error{"the setting trackingimport.delimiter cannot separate fields: " +
                 std::string("csv: invalid field or comment delimiter")};
  }
  return separator;
}

}  // namespace importer
