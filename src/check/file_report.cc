/*
 * Renders the same list of CheckedFile in three forms: an aligned table, self-contained lines, and
 * one JSON document. Each function builds and returns a string and prints nothing itself. The
 * table needs two passes over a file's rows, one to measure the cells and one to write them. The
 * text forms put control characters in check through the quoting helpers, whereas JSON takes the
 * field values as they are and leaves escaping to the library.
 */
#include "check/file_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "util/quote.h"
#include "util/utf8.h"

namespace check {
namespace {

// The order must match that of Cells, since headings and cells share column indexes and widths.
constexpr std::array<const char*, 5> kHeadings = {"row", "order", "shipping date", "tracking code",
                                                  "shipping information"};

// Characters on the console, not bytes: a German letter takes one place.
std::size_t Width(std::string_view text) {
  // Steps from one decoded character to the next, so "Köln", five bytes in UTF-8, gives 4.
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size(); at += util::DecodeUtf8(text, at).length) ++width;
  return width;
}

// std::min keeps the unsigned subtraction from wrapping round when the text is wider than the
// column; such a text is returned unpadded.
std::string Padded(const std::string& text, std::size_t width) {
  return text + std::string(width - std::min(width, Width(text)), ' ');
}

std::string RowCount(std::size_t rows) {
  return rows == 1 ? "1 row" : fmt::format("{} rows", rows);
}

std::array<std::string, 5> Cells(const CheckedRow& r) {
  return {std::to_string(r.number), util::QuoteIfControl(r.row.Id),
          util::QuoteIfControl(r.row.Trackingdate), util::QuoteIfControl(r.row.Trackingcode),
          util::QuoteIfControl(r.row.Shippinginfo)};
}

}  // namespace

std::string TableText(const std::vector<CheckedFile>& files) {
  std::string out;
  for (const CheckedFile& f : files) {
    // Only the error is printed here, even if the file has notes as well; JsonText gives both.
    if (f.error) {
      out += fmt::format("{}: {}\n", f.shown, *f.error);
      continue;
    }
    out += fmt::format("{}: {}\n", f.shown, RowCount(f.rows.size()));
    for (const std::string& note : f.notes) out += fmt::format("  {}\n", note);
    if (f.rows.empty()) continue;
    std::vector<std::array<std::string, 5>> lines;
    lines.reserve(f.rows.size());
    std::array<std::size_t, 5> widths{};
    // Starting from the headings keeps a column at least as wide as its title: "row" makes the
    // first one 3 wide even when all numbers have one digit.
    for (std::size_t c = 0; c < kHeadings.size(); ++c) widths[c] = Width(kHeadings[c]);
    for (const CheckedRow& r : f.rows) {
      lines.push_back(Cells(r));
      for (std::size_t c = 0; c < widths.size(); ++c) {
        widths[c] = std::max(widths[c], Width(lines.back()[c]));
      }
    }
    // Captures `widths` by reference and may be called only after the loop above has seen all
    // rows. With a first column 3 wide, row 7 starts with two blanks of indent and two of padding.
    // Blanks at the end, left when the last cell is empty, are cut off.
    auto line = [&](const std::array<std::string, 5>& cells) {
      // The row number right-aligned, the last column not padded.
      std::string text = "  " + std::string(widths[0] - Width(cells[0]), ' ') + cells[0];
      for (std::size_t c = 1; c + 1 < cells.size(); ++c) text += "  " + Padded(cells[c], widths[c]);
      text += "  " + cells.back();
      while (!text.empty() && text.back() == ' ') text.pop_back();
      return text + "\n";
    };
    out += line({kHeadings[0], kHeadings[1], kHeadings[2], kHeadings[3], kHeadings[4]});
    for (const auto& cells : lines) out += line(cells);
    // Refusals follow the table and refer to rows by number, so their text does not widen a
    // column.
    for (const CheckedRow& r : f.rows) {
      if (r.refusal) {
        out += fmt::format("  row {} is refused by the ERP write tool: {}\n", r.number, *r.refusal);
      }
    }
  }
  return out;
}

std::string LinesText(const std::vector<CheckedFile>& files) {
  std::string out;
  for (const CheckedFile& f : files) {
    if (f.error) {
      out += fmt::format("{}: error: {}\n", f.shown, *f.error);
      continue;
    }
    out += fmt::format("{}: {}\n", f.shown, RowCount(f.rows.size()));
    for (const std::string& note : f.notes) out += fmt::format("{}: note: {}\n", f.shown, note);
    for (const CheckedRow& r : f.rows) {
      // Every line repeats the file's name and the row's number, so a line picked out by a search
      // still tells where it belongs.
      out += fmt::format(
          "{}: row {}: order {}, shipping date {}, tracking code {}, shipping information {}",
          f.shown, r.number, util::Quote(r.row.Id), util::Quote(r.row.Trackingdate),
          util::Quote(r.row.Trackingcode), util::Quote(r.row.Shippinginfo));
      if (r.refusal) out += "; refused by the ERP write tool: " + *r.refusal;
      out += "\n";
    }
  }
  return out;
}

std::string JsonText(const std::vector<CheckedFile>& files) {
  // The ordered variant keeps keys in the order they are inserted, where plain nlohmann::json
  // would sort them by name.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const CheckedFile& f : files) {
    nlohmann::ordered_json file;
    file["file"] = f.shown;
    // False for a note or a refused row too, so it can be false while "error" is null.
    file["imported"] = f.Clean();
    // Both branches are spelled out as JSON values because the conditional needs one common type;
    // the key is present either way, null without an error.
    file["error"] = f.error ? nlohmann::ordered_json(*f.error) : nlohmann::ordered_json(nullptr);
    file["notes"] = f.notes;
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const CheckedRow& r : f.rows) {
      rows.push_back({{"row", r.number},
                      {"order", r.row.Id},
                      {"shipping_date", r.row.Trackingdate},
                      {"tracking_code", r.row.Trackingcode},
                      {"shipping_information", r.row.Shippinginfo},
                      {"refusal", r.refusal ? nlohmann::ordered_json(*r.refusal)
                                            : nlohmann::ordered_json(nullptr)}});
    }
    file["rows"] = std::move(rows);
    list.push_back(std::move(file));
  }
  // Indent -1 puts the whole document on one line. The replace handler writes U+FFFD for invalid
  // bytes, where the default one would throw.
  nlohmann::ordered_json doc;
  doc["files"] = std::move(list);
  // A file name that is no UTF-8 must not make the output unreadable.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace check
