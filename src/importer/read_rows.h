#pragma once
// Reading a claimed import file: all its data rows, before the first is
// written, and what the file was when it was read, so that a change before
// it is archived can be seen.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/byte_buffer.h"
#include "base/result.h"
#include "csv/csv_reader.h"
#include "importer/claimed_headers.h"
#include "importer/columns.h"
#include "platform/held_folder.h"
#include "platform/private_folder.h"

namespace importer {

// One data row of an import file.
struct trackingInfo {
  std::string Id;
  std::string Trackingcode;
  std::string Shippinginfo;
  std::string Trackingdate;
};

// The data rows of one import file. They stay in the reader's records and
// become tracking rows one at a time: a file of a million short rows would
// otherwise be held twice over.
struct ImportRows {
  csv::CsvTable table;  // the header first
  Columns columns;
  std::string empty_date;          // the shipping date of a row without one
  std::string hash;                // SHA-256 of the file's bytes
  std::uint64_t quick_sum = 0;     // of the same bytes
  platform::FileIdentity read_as;  // the file when it was read
  // The file has no header row and continues a file of its name claimed
  // before: it was read with that file's header, which heads `table`.
  std::optional<EarlierHeader> earlier_header;

  std::size_t size() const { return table.empty() ? 0 : table.size() - 1; }
  // Data row `i` (from 0), an empty date filled with `empty_date`.
  trackingInfo Row(std::size_t i) const;
};

// Why a file could not be read, and so what becomes of it.
enum class ReadFailure {
  kRetryLater,  // it cannot be opened or read now
  kSetAside,    // it is no import file this program can read: for a human
};

struct ReadOutcome {
  std::optional<ImportRows> rows;
  ReadFailure failure = ReadFailure::kRetryLater;
  std::string message;  // the error to log when there are no rows
};

// Reads the bytes of an open import file, no more than `most`; a test's
// reader changes the file while it is read.
using FileBytesReader =
    std::function<Result<ByteBuffer>(platform::HeldFile& file, std::size_t most)>;

struct ReadRequest {
  const platform::HeldFolder* folder = nullptr;  // the folder that holds it
  std::filesystem::path file;                    // its name there
  std::string shown;  // names it in messages: its path in the watched folder
  char separator = ',';
  // A larger file is set aside: unread when it is larger when it is
  // opened, and read no further than one byte past the limit when its
  // writer makes it grow meanwhile, so that the limit also bounds the
  // memory an import takes.
  std::int64_t largest_mb = 0;
  // The shipping date of a row without one (dd.mm.yyyy): the day the file
  // was claimed, whenever its rows are written.
  std::string empty_date;
  FileBytesReader read_bytes;  // empty: the file as it is on disk
  // The header of a file of the same name claimed before, asked for only
  // when the file's first row has no column at all (claimed_headers.h).
  std::function<std::optional<EarlierHeader>()> earlier_header;
};

// The rows of the import file `request.file` in file order.
ReadOutcome readfile(const ReadRequest& request);

// Whether the file `name` in `at` holds the bytes that were read as `rows`
// followed by more: rows appended since.
bool GrewSince(const platform::HeldFolder& at, const std::filesystem::path& name,
               const ImportRows& rows);

// The separator a pass would parse with; an error when the setting cannot be one.
Result<char> Separator(const std::string& delimiter);

}  // namespace importer
