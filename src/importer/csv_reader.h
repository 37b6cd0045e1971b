#pragma once
// The reader of import files: comma-separated records with a header row, read
// from the whole text of a file. Pure functions; safe on any thread.

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace importer {

using CsvRecord = std::vector<std::string>;

// Splits `text` into records separated by `separator`.
//
// Records end at a line feed; a carriage return directly before a line feed is
// dropped, and so is one at the very end of the text; the last line needs no
// line end. Completely empty lines are skipped (a line of blanks is a record
// of one field). A field that begins with a double quote is quoted: it ends at
// a double quote followed by the separator, a line end or the end of the text,
// holds "" for one double quote, and may contain separators and line breaks
// (CR LF inside it becomes LF). Every record must have as many fields as the
// first one. Bytes are passed through unchanged.
//
// The separator byte stands for the character with that code (a byte of 0x80
// and above for U+0080..U+00FF, found in the text in its UTF-8 form); a double
// quote, CR, LF or zero byte is refused.
//
// The error texts name the line (counted from 1) and the column (the byte in
// that line, counted from 1):
//   "empty csv file given"
//   "record on line %d: wrong number of fields"
//   "parse error on line %d, column %d: bare \" in non-quoted-field"
//   "parse error on line %d, column %d: extraneous or missing \" in quoted-field"
//   "record on line %d; parse error on line %d, column %d: ..." when the record
//     began on an earlier line than the fault
//   "csv: invalid field or comment delimiter"
Result<std::vector<CsvRecord>> ReadCsv(std::string_view text, char separator);

// Whether ReadCsv takes `separator` (it refuses a double quote, CR, LF and
// the zero byte).
bool IsUsableSeparator(char separator);

}  // namespace importer
