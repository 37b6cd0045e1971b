#include "importer/csv_writer.h"

#include "util/utf8.h"

namespace importer {

std::string WriteCsv(const std::vector<const CsvRecord*>& records, char separator) {
  std::string separator_text;
  util::AppendUtf8(separator_text, static_cast<unsigned char>(separator));
  std::string text;
  for (const CsvRecord* record : records) {
    for (std::size_t i = 0; i < record->size(); ++i) {
      const std::string& field = (*record)[i];
      if (i > 0) text += separator_text;
      const bool quote = field.find_first_of("\"\r\n") != std::string::npos ||
                         field.find(separator_text) != std::string::npos ||
                         (field.empty() && record->size() == 1);
      if (!quote) {
        text += field;
        continue;
      }
      text += '"';
      for (char c : field) {
        if (c == '"') text += '"';
        text += c;
      }
      text += '"';
    }
    text += '\n';
  }
  return text;
}

}  // namespace importer
