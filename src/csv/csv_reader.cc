#include "csv/csv_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <utility>

#include "csv/byte_scan.h"
#include "util/utf8.h"

namespace csv {

std::size_t CsvTable::LongIndex(std::size_t record) const {
  const auto at = std::lower_bound(long_records_.begin(), long_records_.end(), record);
  return static_cast<std::size_t>(at - long_records_.begin()) * Stride();
}

std::size_t CsvTable::Offset(std::size_t record, std::size_t entry) const {
  const std::size_t first = record * Stride();
  if (offsets_[first + fields_] == kLong) return long_ends_[LongIndex(record) + entry];
  return offsets_[first + entry];
}

std::size_t CsvTable::RecordStart(std::size_t record) const {
  std::size_t start = group_starts_[record / kGroup];
  for (std::size_t r = record - record % kGroup; r < record; ++r) start += Offset(r, fields_);
  return start;
}

// A quoted field's text runs from its opening quote to its closing one. The
// reader has put, at the end of that span, how many bytes the unquoting
// removed (0 when nothing but the quotes), in seven-bit groups written from
// the end backwards; the bytes it removed leave room for them.
std::string_view CsvTable::Field(std::size_t record, std::size_t field) const {
  const std::size_t start = RecordStart(record);
  const std::size_t begin = start + (field == 0 ? 0 : Offset(record, field - 1) + separator_size_);
  const std::size_t end = start + Offset(record, field);
  const char* text = text_.data();
  if (begin == end || text[begin] != '"') return std::string_view(text + begin, end - begin);
  std::size_t removed = 0;
  const char* at = text + end - 1;
  for (unsigned shift = 0;; shift += 7, --at) {
    const auto byte = static_cast<unsigned char>(*at);
    removed |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  return std::string_view(text + begin + 1, end - begin - 2 - removed);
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

// Walks the text once, record by record, noting where each field ends in the
// text. A quoted field with a doubled quote or a CR LF inside is unquoted in
// its own place (it only shrinks), and every quoted field gets the count of
// bytes it lost at its end (see CsvTable::Field); nothing else is moved.
// Line numbers count every physical line, the skipped empty ones included, so
// that errors point into the file.
class CsvParser {
 public:
  CsvParser(ByteBuffer text, std::string separator) : separator_(std::move(separator)) {
    table_.text_ = std::move(text);
    table_.separator_size_ = separator_.size();
    data_ = table_.text_.data();
    size_ = table_.text_.size();
  }

  Result<CsvTable> Read() {
    SkipEmptyLines();
    while (read_ < size_) {
      const int record_line = line_;
      record_start_ = read_;
      ends_.clear();
      if (Status read = ReadRecord(record_line); !read.ok()) return Error{read.error()};
      if (table_.records_ == 0) {
        table_.fields_ = ends_.size();
      } else if (ends_.size() != table_.fields_) {
        return Error{fmt::format("record on line {}: wrong number of fields", record_line)};
      }
      // The empty lines after a record count as its own, so that the next
      // record begins where this one's text ends.
      SkipEmptyLines();
      ends_.push_back(read_ - record_start_);
      AddRecord();
    }
    if (table_.empty()) return Error{"empty csv file given"};
    return std::move(table_);
  }

 private:
  // Files the record just read (its offsets in ends_).
  void AddRecord() {
    if (table_.records_ % CsvTable::kGroup == 0) table_.group_starts_.push_back(record_start_);
    if (ends_.back() < CsvTable::kLong) {
      for (const std::size_t end : ends_)
        table_.offsets_.push_back(static_cast<std::uint16_t>(end));
    } else {
      table_.long_records_.push_back(table_.records_);
      table_.long_ends_.insert(table_.long_ends_.end(), ends_.begin(), ends_.end());
      for (std::size_t i = 1; i < ends_.size(); ++i) table_.offsets_.push_back(0);
      table_.offsets_.push_back(CsvTable::kLong);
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

  void EndField(std::size_t end) { ends_.push_back(end - record_start_); }

  // The quoted field whose text lies between the quotes at `open` and
  // `close` is done: unquoted in place when `rewrite`, and the count of bytes
  // it lost written where its text ends.
  void CloseQuoted(std::size_t open, std::size_t close, bool rewrite) {
    std::size_t to = close;
    if (rewrite) {
      std::size_t from = open + 1;
      to = from;
      while (from < close) {
        const std::size_t hit = FindFirstOf(data_ + from, data_ + close, '"', '\r', '\r') - data_;
        if (hit != from && to != from) std::memmove(data_ + to, data_ + from, hit - from);
        to += hit - from;
        if (hit == close) break;
        if (data_[hit] == '"') {  // the first of two
          data_[to++] = '"';
          from = hit + 2;
        } else if (hit + 1 < close && data_[hit + 1] == '\n') {
          data_[to++] = '\n';
          from = hit + 2;
        } else {
          data_[to++] = '\r';
          from = hit + 1;
        }
      }
    }
    std::size_t removed = close - to;
    std::size_t at = close;
    while (removed >= 0x80) {
      data_[at--] = static_cast<char>(0x80 | (removed & 0x7F));
      removed >>= 7;
    }
    data_[at] = static_cast<char>(removed);
  }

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
        EndField(end);
        if (at_separator) {
          read_ = hit + separator_.size();
          if (read_ >= size_) {
            // A separator at the very end: one more, empty field.
            EndField(read_);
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
      const std::size_t open = read_;
      bool rewrite = false;
      ++read_;
      for (;;) {
        const std::size_t hit = FindFirstOf(data_ + read_, data_ + size_, '"', '\n', '\n') - data_;
        if (hit < size_ && data_[hit] == '"') {
          read_ = hit + 1;
          if (read_ < size_ && data_[read_] == '"') {  // "" stands for one quote
            rewrite = true;
            ++read_;
          } else if (SeparatorAt(read_)) {
            CloseQuoted(open, hit, rewrite);
            EndField(read_);
            read_ += separator_.size();
            if (read_ >= size_) {
              EndField(read_);
              return Status::Ok();
            }
            break;
          } else if (LineEndsAt(read_)) {
            CloseQuoted(open, hit, rewrite);
            EndField(read_);
            const std::size_t nl = read_ < size_ && data_[read_] == '\r' ? read_ + 1 : read_;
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
          if (data_[hit - 1] == '\r') rewrite = true;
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
  std::size_t line_start_ = 0;
  int line_ = 1;
};

bool IsUsableSeparator(char separator) {
  return separator != '"' && separator != '\r' && separator != '\n' && separator != '\0';
}

Result<CsvTable> ReadCsv(ByteBuffer text, char separator) {
  if (!IsUsableSeparator(separator)) return Error{"csv: invalid field or comment delimiter"};
  std::string separator_text;
  util::AppendUtf8(separator_text, static_cast<unsigned char>(separator));
  return CsvParser(std::move(text), std::move(separator_text)).Read();
}

Result<CsvTable> ReadCsv(std::string_view text, char separator) {
  return ReadCsv(ByteBuffer(text), separator);
}

}  // namespace csv
