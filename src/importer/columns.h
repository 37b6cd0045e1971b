#pragma once
// Finds the columns of an import file's header row that feed the fields of a
// tracking row. Pure functions; safe on any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/csv_reader.h"

namespace importer {

// Indexes into a record; nullopt for a name no header cell matches.
struct Columns {
  std::optional<std::size_t> order;          // "Order"
  std::optional<std::size_t> tracking;       // "Tracking"
  std::optional<std::size_t> shipping_info;  // "cVersandInformationen"
  std::optional<std::size_t> shipping_date;  // "cVersandDatum"
};

// A header cell matches a name when it equals the name, either as it is or
// with white space (blanks, tabs and other Unicode white space) removed at both
// ends; letter case counts. When several cells match one name, the rightmost
// wins. Cells that match no name are ignored.
Columns FindColumns(const std::vector<std::string>& header);

// The cell of `record` at `column`; empty when the column is missing (or the
// record is shorter, which the reader's field-count check rules out).
std::string Cell(const std::vector<std::string>& record, std::optional<std::size_t> column);

// The cell of record `record` of `table` at `column`; empty when the column
// is missing.
std::string Cell(const csv::CsvTable& table, std::size_t record, std::optional<std::size_t> column);

// `text` without the Unicode white space at both of its ends. Bytes that are
// not valid UTF-8 are no white space.
std::string_view TrimWhiteSpace(std::string_view text);

}  // namespace importer
