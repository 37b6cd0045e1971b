// Import files as the importer reads them: raw bytes decoded to UTF-8, split
// into records, the header searched for the known columns. The first byte
// picks the separator; the rest is the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csv/csv_reader.h"
#include "csv/csv_writer.h"
#include "csv/file_text.h"
#include "importer/columns.h"
#include "util/utf8.h"

namespace {

// Separators the configuration offers, one refused one and a Latin-1 one
// that the file holds in its two-byte UTF-8 form.
constexpr char kSeparators[] = {',', ';', '\t', '|', ' ', '"', '\xa7', '\xe4'};

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char separator = kSeparators[data[0] % sizeof kSeparators];
  std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);

  ByteBuffer text = csv::DecodeFileText(ByteBuffer(raw));
  Check(util::IsValidUtf8(text.view()));
  if (util::IsValidUtf8(raw) && !raw.starts_with("\xef\xbb\xbf")) Check(text.view() == raw);

  auto records = csv::ReadCsv(std::move(text), separator);
  if (!records.ok()) return 0;
  // The importer relies on a header being there; the fields lie in the
  // table's buffer.
  const csv::CsvTable& table = records.value();
  Check(!table.empty());
  Check(table.fields() > 0);
  std::vector<csv::CsvRecord> copies;
  for (std::size_t r = 0; r < table.size(); ++r) copies.push_back(table.Record(r));

  const importer::Columns columns = importer::FindColumns(copies.front());
  for (std::size_t r = 0; r < table.size(); ++r) {
    (void)importer::Cell(table, r, columns.order);
    (void)importer::Cell(table, r, columns.tracking);
    (void)importer::Cell(table, r, columns.shipping_info);
    (void)importer::Cell(table, r, columns.shipping_date);
  }

  // Refused rows are written back from the table for an operator to drop in
  // again: they must read back as the same records, but for a CR LF inside a
  // field, which the format reads as LF.
  for (csv::CsvRecord& record : copies) {
    for (std::string& field : record) {
      for (std::size_t at = field.find("\r\n"); at != std::string::npos;
           at = field.find("\r\n", at)) {
        field.erase(at, 1);
      }
    }
  }
  std::vector<std::size_t> all(table.size());
  for (std::size_t r = 0; r < all.size(); ++r) all[r] = r;
  auto again = csv::ReadCsv(csv::WriteCsv(table, all, separator), separator);
  Check(again.ok());
  Check(again.value() == copies);
  return 0;
}
