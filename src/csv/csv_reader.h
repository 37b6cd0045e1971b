#pragma once
// The reader of import files: comma-separated records with a header row, read
// from the whole text of a file. Pure functions; safe on any thread.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "base/result.h"
#include "csv/chunked_array.h"

namespace csv {

// One record on its own, as the writer takes it.
using CsvRecord = std::vector<std::string>;

// The records of a file. An import file may be a hundred megabytes of short
// rows: the fields stay where they are in the file's own text, found by two
// bytes of offset per field, instead of a string each (which cost five times
// the file and most of the reading time in the allocator). Only a quoted
// field with a doubled quote or a CR LF inside is rewritten, in its own
// place. Every record has the same number of fields.
class CsvTable {
 public:
  std::size_t size() const { return records_; }
  bool empty() const { return records_ == 0; }
  // Fields per record.
  std::size_t fields() const { return fields_; }

  // Field `field` of record `record` (both from 0); valid while the table is.
  std::string_view Field(std::size_t record, std::size_t field) const;
  // Record `record` as separate strings.
  CsvRecord Record(std::size_t record) const;

  friend bool operator==(const CsvTable& table, const std::vector<CsvRecord>& records);

 private:
  friend class CsvParser;

  // Records in a group share one start offset; the others are found by
  // adding up the lengths of those before them in the group.
  static constexpr std::size_t kGroup = 16;
  // A record whose text (with its line end and the empty lines after it) is
  // this long or longer keeps its offsets in long_ends_; its last entry in
  // offsets_ holds this value instead.
  static constexpr std::uint16_t kLong = 0xFFFF;

  // Entries per record in offsets_: where each field's text ends, and where
  // the next record begins, counted from the record's start.
  std::size_t Stride() const { return fields_ + 1; }
  std::size_t Offset(std::size_t record, std::size_t entry) const;
  std::size_t RecordStart(std::size_t record) const;
  // Index of the first of the long record's offsets in long_ends_.
  std::size_t LongIndex(std::size_t record) const;

  ByteBuffer text_;  // the file's text, the fields in it
  std::size_t records_ = 0;
  std::size_t fields_ = 0;
  std::size_t separator_size_ = 1;
  std::vector<std::size_t> group_starts_;  // into text_, per kGroup records
  ChunkedArray<std::uint16_t> offsets_;    // Stride() per record
  std::vector<std::size_t> long_records_;  // ascending record numbers
  std::vector<std::size_t> long_ends_;     // Stride() offsets each
};

void PrintTo(const CsvTable& table, std::ostream* os);

// Splits `text` into records separated by `separator`; the table keeps the
// buffer of `text` (move it in) and rewrites the quoted fields in it.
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
Result<CsvTable> ReadCsv(ByteBuffer text, char separator);
// The same on a copy of `text`.
Result<CsvTable> ReadCsv(std::string_view text, char separator);

// Whether ReadCsv takes `separator` (it refuses a double quote, CR, LF and
// the zero byte).
bool IsUsableSeparator(char separator);

}  // namespace csv
