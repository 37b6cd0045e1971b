/*
 * Both WriteCsv functions turn the separator into its UTF-8 text once and then send each record
 * through AppendRecord, which decides field by field whether to quote. They differ only in the
 * function they pass to fetch a field.
 */
#include "csv/csv_writer.h"

#include "util/utf8.h"

namespace csv {
namespace {

// Appends one record; `field(i)` gives its field `i` of `count`.
template <typename FieldAt>
void AppendRecord(std::string& text, std::size_t count, FieldAt field,
                  std::string_view separator_text) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view value = field(i);
    if (i > 0) text += separator_text;
    // A lone CR needs quotes too: at the end of a record it would stand before the line feed and
    // be dropped on reading.
    const bool quote = value.find_first_of("\"\r\n") != std::string_view::npos ||
                       value.find(separator_text) != std::string_view::npos ||
                       (value.empty() && count == 1);
    if (!quote) {
      text += value;
      continue;
    }
    text += '"';
    for (char c : value) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  text += '\n';
}

std::string SeparatorText(char separator) {
  std::string text;
  util::AppendUtf8(text, static_cast<unsigned char>(separator));
  return text;
}

}  // namespace

std::string WriteCsv(const std::vector<const CsvRecord*>& records, char separator) {
  const std::string separator_text = SeparatorText(separator);
  std::string text;
  for (const CsvRecord* record : records) {
    // The stated return type matters: without it the lambda would return a copy of the string, and
    // the view taken of it would dangle.
    AppendRecord(
        text, record->size(), [&](std::size_t i) -> std::string_view { return (*record)[i]; },
        separator_text);
  }
  return text;
}

std::string WriteCsv(const CsvTable& table, const std::vector<std::size_t>& records,
                     char separator) {
  const std::string separator_text = SeparatorText(separator);
  std::string text;
  for (std::size_t record : records) {
    AppendRecord(
        text, table.fields(), [&](std::size_t i) { return table.Field(record, i); },
        separator_text);
  }
  return text;
}

}  // namespace csv
