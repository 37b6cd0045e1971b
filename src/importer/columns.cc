#include "importer/columns.h"

#include "util/utf8.h"

namespace importer {
namespace {

// Unicode's White_Space property.
bool IsWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length of the white-space character that ends `text`, or 0. Every white-space
// character is at most three bytes long in UTF-8.
std::size_t TrailingWhiteSpaceLength(std::string_view text) {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const std::size_t start = text.size() - length;
    const auto r = util::DecodeUtf8(text, start);
    if (r.valid && r.length == length) return IsWhiteSpace(r.code_point) ? length : 0;
  }
  return 0;
}

}  // namespace

std::string_view TrimWhiteSpace(std::string_view text) {
  while (!text.empty()) {
    const auto r = util::DecodeUtf8(text, 0);
    if (!r.valid || !IsWhiteSpace(r.code_point)) break;
    text.remove_prefix(r.length);
  }
  while (const std::size_t length = TrailingWhiteSpaceLength(text)) {
    text.remove_suffix(length);
  }
  return text;
}

Columns FindColumns(const std::vector<std::string>& header) {
  Columns columns;
  for (std::size_t i = 0; i < header.size(); ++i) {
    // The names hold no white space, so an exact match is a match after
    // trimming too.
    const std::string_view name = TrimWhiteSpace(header[i]);
    if (name == "Order") {
      columns.order = i;
    } else if (name == "Tracking") {
      columns.tracking = i;
    } else if (name == "cVersandInformationen") {
      columns.shipping_info = i;
    } else if (name == "cVersandDatum") {
      columns.shipping_date = i;
    }
  }
  return columns;
}

std::string Cell(const std::vector<std::string>& record, std::optional<std::size_t> column) {
  if (!column || *column >= record.size()) return {};
  return record[*column];
}

std::string Cell(const csv::CsvTable& table, std::size_t record,
                 std::optional<std::size_t> column) {
  if (!column || *column >= table.fields()) return {};
  return std::string(table.Field(record, *column));
}

}  // namespace importer
