#include "importer/csv_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <utility>

#include "importer/byte_scan.h"
#include "util/utf8.h"

namespace importer {

std::size_t CsvTable::LongIndex(std::size_t record) const {
  const auto at = std::lower_bound(long_records_.begin(), long_records_.end(), record);
  return static_cast<std::size_t>(at - long_records_.begin()) * fields_;
}

std::size_t CsvTable::FieldEnd(std::size_t record, std::size_t field) const {
  const std::size_t first = record * fields_;
  if (field_ends_[first + fields_ - 1] == kLong) return long_ends_[LongIndex(record) + field];
  return field_ends_[first + field];
}

std::size_t CsvTable::RecordLength(std::size_t record) const {
  return FieldEnd(record, fields_ - 1);
}

std::size_t CsvTable::RecordStart(std::size_t record) const {
  std::size_t start = group_starts_[record / kGroup];
  for (std::size_t r = record - record % kGroup; r < record; ++r) start += RecordLength(r);
  return start;
}

std::string_view CsvTable::Field(std::size_t record, std::size_t field) const {
  const std::size_t begin = field == 0 ? 0 : FieldEnd(record, field - 1);
  const std::size_t end = FieldEnd(record, field);
  return std::string_view(text_).substr(RecordStart(record) + begin, end - begin);
}

CsvRecord CsvTable::Record(std::size_t record) const {
  CsvRecord fields;
  fields.reserve(fields_);
  for (std::size_t i = 0; i < fields_; ++i) fields.emplace_back(Field(record, i));
  return fields;
}

bool operator==(const CsvTable& table, const std::vector<CsvRecord>& records) {
  if (table.size() != records.size()) return false;
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (records[r].size() != table.fields()) return false;
    for (std::size_t f = 0; f < table.fields(); ++f) {
      if (table.Field(r, f) != records[r][f]) return false;
    }
  }
  return true;
}

void PrintTo(const CsvTable& table, std::ostream* os) {
  for (std::size_t r = 0; r < table.size(); ++r) {
    *os << (r == 0 ? "{" : ", ") << "{";
    for (std::size_t f = 0; f < table.fields(); ++f) {
      *os << (f == 0 ? "\"" : ", \"") << table.Field(r, f) << "\"";
    }
    *os << "}";
  }
  *os << (table.empty() ? "{}" : "}");
}

namespace {

constexpr std::string_view kBareQuote = "bare \" in non-quoted-field";
constexpr std::string_view kQuote = "extraneous or missing \" in quoted-field";

Error ParseError(int start_line, int line, std::size_t column, std::string_view what) {
  if (start_line != line) {
    return Error{fmt::format("record on line {}; parse error on line {}, column {}: {}", start_line,
                             line, column, what)};
  }
  return Error{fmt::format("parse error on line {}, column {}: {}", line, column, what)};
}

}  // namespace

// Walks the text once, writing each field's content back into the same
// buffer at or before the place it was read from (separators, quotes and the
// CR of CR LF are dropped, so the writing never overtakes the reading).
// Line numbers count every physical line, the skipped empty ones included, so
// that errors point into the file.
class CsvParser {
 public:
  CsvParser(std::string text, std::string separator) : separator_(std::move(separator)) {
    table_.text_ = std::move(text);
    data_ = table_.text_.data();
    size_ = table_.text_.size();
  }

  Result<CsvTable> Read() {
    Reserve();
    for (;;) {
      SkipEmptyLines();
      if (read_ >= size_) break;
      const int record_line = line_;
      record_start_ = write_;
      ends_.clear();
      if (Status read = ReadRecord(record_line); !read.ok()) return Error{read.error()};
      if (table_.records_ == 0) {
        table_.fields_ = ends_.size();
      } else if (ends_.size() != table_.fields_) {
        return Error{fmt::format("record on line {}: wrong number of fields", record_line)};
      }
      AddRecord();
    }
    if (table_.empty()) return Error{"empty csv file given"};
    table_.text_.resize(write_);
    return std::move(table_);
  }

 private:
  // Room for every offset at once: a vector that doubles as it goes would
  // briefly hold its old and new arrays, half again the offsets of a big file.
  // Every field but a record's last ends at a separator and every record at a
  // line feed or the end, so their count bounds the offsets (and, for the
  // few group starts, the records).
  void Reserve() {
    const std::size_t ends = CountBytes(data_, data_ + size_, '\n', separator_[0]) + 1;
    table_.group_starts_.reserve(ends / CsvTable::kGroup + 1);
    table_.field_ends_.reserve(ends);
  }

  // Files the record just read (its field ends in ends_).
  void AddRecord() {
    if (table_.records_ % CsvTable::kGroup == 0) table_.group_starts_.push_back(record_start_);
    if (ends_.back() < CsvTable::kLong) {
      for (const std::size_t end : ends_) {
        table_.field_ends_.push_back(static_cast<std::uint16_t>(end));
      }
    } else {
      table_.long_records_.push_back(table_.records_);
      table_.long_ends_.insert(table_.long_ends_.end(), ends_.begin(), ends_.end());
      table_.field_ends_.insert(table_.field_ends_.end(), ends_.size() - 1, 0);
      table_.field_ends_.push_back(CsvTable::kLong);
    }
    ++table_.records_;
  }

  std::size_t Column(std::size_t pos) const { return pos - line_start_ + 1; }

  // Past a line feed at `pos`.
  void NextLine(std::size_t pos) {
    read_ = pos + 1;
    line_start_ = read_;
    ++line_;
  }

  void SkipEmptyLines() {
    while (read_ < size_) {
      if (data_[read_] == '\n') {
        NextLine(read_);
      } else if (data_[read_] == '\r' && read_ + 1 < size_ && data_[read_ + 1] == '\n') {
        NextLine(read_ + 1);
      } else if (data_[read_] == '\r' && read_ + 1 == size_) {
        read_ = size_;  // a lone CR at the very end is dropped
      } else {
        return;
      }
    }
  }

  // Whether the separator begins at `pos`.
  bool SeparatorAt(std::size_t pos) const {
    if (separator_.size() == 1) return pos < size_ && data_[pos] == separator_[0];
    return size_ - pos >= separator_.size() &&
           std::memcmp(data_ + pos, separator_.data(), separator_.size()) == 0;
  }

  // Whether nothing but the line end (or the end of the text) follows `pos`.
  bool LineEndsAt(std::size_t pos) const {
    if (pos >= size_ || data_[pos] == '\n') return true;
    return data_[pos] == '\r' && (pos + 1 == size_ || data_[pos + 1] == '\n');
  }

  void Append(std::size_t from, std::size_t length) {
    if (from != write_ && length > 0) std::memmove(data_ + write_, data_ + from, length);
    write_ += length;
  }

  void EndField() { ends_.push_back(write_ - record_start_); }

  Status ReadRecord(int record_line) {
    const char sep = separator_[0];
    for (;;) {
      if (data_[read_] != '"') {
        // Unquoted: up to the separator or the line end; a quote is an error.
        std::size_t hit = read_;
        for (;;) {
          hit = FindFirstOf(data_ + hit, data_ + size_, sep, '"', '\n') - data_;
          if (hit < size_ && data_[hit] == sep && !SeparatorAt(hit)) {
            ++hit;  // the lead byte of a two-byte separator, alone
            continue;
          }
          break;
        }
        if (hit < size_ && data_[hit] == '"') {
          return ParseError(record_line, line_, Column(hit), kBareQuote);
        }
        std::size_t end = hit;
        const bool at_separator = hit < size_ && data_[hit] == sep;
        if (!at_separator && end > read_ && data_[end - 1] == '\r') --end;
        Append(read_, end - read_);
        EndField();
        if (at_separator) {
          read_ = hit + separator_.size();
          if (read_ >= size_) {
            // A separator at the very end: one more, empty field.
            EndField();
            return Status::Ok();
          }
          continue;
        }
        if (hit < size_) {
          NextLine(hit);
        } else {
          read_ = size_;
        }
        return Status::Ok();
      }

      // Quoted.
      ++read_;
      for (;;) {
        const std::size_t hit = FindFirstOf(data_ + read_, data_ + size_, '"', '\n', '\n') - data_;
        if (hit < size_ && data_[hit] == '"') {
          Append(read_, hit - read_);
          read_ = hit + 1;
          if (read_ < size_ && data_[read_] == '"') {  // "" stands for one quote
            data_[write_++] = '"';
            ++read_;
          } else if (SeparatorAt(read_)) {
            read_ += separator_.size();
            EndField();
            if (read_ >= size_) {
              EndField();
              return Status::Ok();
            }
            break;
          } else if (LineEndsAt(read_)) {
            EndField();
            const std::size_t nl = data_[read_] == '\r' ? read_ + 1 : read_;
            if (nl < size_) {
              NextLine(nl);
            } else {
              read_ = size_;
            }
            return Status::Ok();
          } else {
            // Reported at the closing quote, not at the character after it.
            return ParseError(record_line, line_, Column(hit), kQuote);
          }
        } else if (hit < size_) {
          // The field goes on in the next line; its CR LF becomes LF.
          std::size_t end = hit;
          if (end > read_ && data_[end - 1] == '\r') --end;
          Append(read_, end - read_);
          data_[write_++] = '\n';
          const int line = line_;
          const std::size_t column = Column(hit) + 1;
          NextLine(hit);
          // No further line (a lone CR at the end is none): still open.
          if (read_ >= size_ || (read_ + 1 == size_ && data_[read_] == '\r')) {
            return ParseError(record_line, line, column, kQuote);
          }
        } else {
          // Still open at the end of the text.
          std::size_t end = size_;
          if (end > read_ && data_[end - 1] == '\r') --end;
          return ParseError(record_line, line_, Column(end), kQuote);
        }
      }
    }
  }

  CsvTable table_;
  std::string separator_;
  std::size_t record_start_ = 0;
  std::vector<std::size_t> ends_;  // of the record being read
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t read_ = 0;
  std::size_t write_ = 0;
  std::size_t line_start_ = 0;
  int line_ = 1;
};

bool IsUsableSeparator(char separator) {
  return separator != '"' && separator != '\r' && separator != '\n' && separator != '\0';
}

Result<CsvTable> ReadCsv(std::string text, char separator) {
  if (!IsUsableSeparator(separator)) return Error{"csv: invalid field or comment delimiter"};
  std::string separator_text;
  util::AppendUtf8(separator_text, static_cast<unsigned char>(separator));
  return CsvParser(std::move(text), std::move(separator_text)).Read();
}

}  // namespace importer
