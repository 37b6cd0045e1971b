#pragma once
// Writes records in the import file format, so that ReadCsv with the same
// separator gives them back unchanged: the file of refused rows that an
// operator drops into the watched folder again. The one thing the format
// cannot carry is a CR LF inside a field (the reader makes it LF; a field
// holds one only when its file had CR CR LF), which comes back as LF. Pure
// function; safe on any thread.

#include <string>
#include <vector>

#include "csv/csv_reader.h"

namespace csv {

// The records as UTF-8 text, each ended by a line feed. A field is quoted
// when it holds the separator, a double quote or a line break, and when it
// is the only field of its record and empty (an empty line would be skipped).
// The separator byte stands for the same character as in ReadCsv.
std::string WriteCsv(const std::vector<const CsvRecord*>& records, char separator);

// Records `records` (indexes, in this order) of `table`, the same way.
std::string WriteCsv(const CsvTable& table, const std::vector<std::size_t>& records,
                     char separator);

}  // namespace csv
