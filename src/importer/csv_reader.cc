#include "importer/csv_reader.h"

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "util/utf8.h"

namespace importer {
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

// 1 when `line` ends in its line feed, else 0.
std::size_t LengthNl(std::string_view line) { return !line.empty() && line.back() == '\n' ? 1 : 0; }

// Walks the text record by record. Line numbers count every physical line,
// the skipped empty ones included, so that errors point into the file.
class Reader {
 public:
  Reader(std::string_view text, std::string separator)
      : text_(text), separator_(std::move(separator)) {}

  // The next record; nullopt when the text is used up. `fields` is the number
  // of fields expected, room for them is made at once.
  Result<std::optional<CsvRecord>> ReadRecord(std::size_t fields) {
    std::string line;
    for (;;) {
      if (!ReadLine(line)) return std::optional<CsvRecord>{};
      // Empty lines (also a lone CR at the end, which reading dropped).
      if (line.size() == LengthNl(line)) continue;
      break;
    }

    const int record_line = line_number_;
    record_line_ = record_line;
    int pos_line = line_number_;
    std::size_t col = 1;
    std::string_view rest = line;
    CsvRecord record;
    record.reserve(fields);
    for (;;) {
      if (rest.empty() || rest.front() != '"') {
        const std::size_t i = rest.find(separator_);
        std::string_view field = rest;
        if (i != std::string_view::npos) {
          field = field.substr(0, i);
        } else {
          field.remove_suffix(LengthNl(field));
        }
        if (const std::size_t j = field.find('"'); j != std::string_view::npos) {
          return ParseError(record_line, line_number_, col + j, kBareQuote);
        }
        record.emplace_back(field);
        if (i == std::string_view::npos) break;
        rest.remove_prefix(i + separator_.size());
        col += i + separator_.size();
        continue;
      }

      // Quoted field.
      std::string field;
      rest.remove_prefix(1);
      col += 1;
      bool record_done = false;
      for (;;) {
        const std::size_t i = rest.find('"');
        if (i != std::string_view::npos) {
          field.append(rest.substr(0, i));
          rest.remove_prefix(i + 1);
          col += i + 1;
          if (!rest.empty() && rest.front() == '"') {  // "" stands for one quote
            field += '"';
            rest.remove_prefix(1);
            col += 1;
          } else if (rest.starts_with(separator_)) {
            rest.remove_prefix(separator_.size());
            col += separator_.size();
            break;
          } else if (rest.size() == LengthNl(rest)) {
            record_done = true;
            break;
          } else {
            // Reported at the closing quote, not at the character after it.
            return ParseError(record_line, line_number_, col - 1, kQuote);
          }
        } else if (!rest.empty()) {
          // The field goes on in the next line.
          field.append(rest);
          col += rest.size();
          if (!ReadLine(line)) line.clear();
          if (!line.empty()) {
            ++pos_line;
            col = 1;
          }
          rest = line;
        } else {
          // Still open at the end of the text.
          return ParseError(record_line, pos_line, col, kQuote);
        }
      }
      record.push_back(std::move(field));
      if (record_done) break;
    }
    return std::optional<CsvRecord>{std::move(record)};
  }

  // The line where the last record read began.
  int last_record_line() const { return record_line_; }

 private:
  // The next physical line with its line feed, CR LF made LF and a CR at the
  // very end of the text dropped; false at the end of the text.
  bool ReadLine(std::string& line) {
    if (offset_ >= text_.size()) return false;
    const std::size_t end = text_.find('\n', offset_);
    if (end == std::string_view::npos) {
      line.assign(text_.substr(offset_));
      offset_ = text_.size();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    } else {
      line.assign(text_.substr(offset_, end + 1 - offset_));
      offset_ = end + 1;
    }
    ++line_number_;
    if (const std::size_t n = line.size(); n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') {
      line.erase(n - 2, 1);
    }
    return true;
  }

  std::string_view text_;
  std::string separator_;
  std::size_t offset_ = 0;
  int line_number_ = 0;
  int record_line_ = 0;
};

}  // namespace

bool IsUsableSeparator(char separator) {
  return separator != '"' && separator != '\r' && separator != '\n' && separator != '\0';
}

Result<std::vector<CsvRecord>> ReadCsv(std::string_view text, char separator) {
  if (!IsUsableSeparator(separator)) return Error{"csv: invalid field or comment delimiter"};
  std::string separator_text;
  util::AppendUtf8(separator_text, static_cast<unsigned char>(separator));

  Reader reader(text, std::move(separator_text));
  std::vector<CsvRecord> records;
  for (;;) {
    auto next = reader.ReadRecord(records.empty() ? 0 : records.front().size());
    if (!next.ok()) return Error{next.error()};
    if (!next->has_value()) break;
    CsvRecord& record = **next;
    if (!records.empty() && record.size() != records.front().size()) {
      return Error{
          fmt::format("record on line {}: wrong number of fields", reader.last_record_line())};
    }
    records.push_back(std::move(record));
  }
  if (records.empty()) return Error{"empty csv file given"};
  return records;
}

}  // namespace importer
