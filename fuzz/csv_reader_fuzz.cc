// Import files as the importer reads them: raw bytes decoded to UTF-8, split
// into records, the header searched for the known columns. The first byte
// picks the separator; the rest is the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "importer/columns.h"
#include "importer/csv_reader.h"
#include "importer/file_text.h"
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

  const std::string text = importer::DecodeFileText(raw);
  Check(util::IsValidUtf8(text));
  if (util::IsValidUtf8(raw) && !raw.starts_with("\xef\xbb\xbf")) Check(text == raw);

  auto records = importer::ReadCsv(text, separator);
  if (!records.ok()) return 0;
  // Every record has the header's field count, and the importer relies on a
  // header being there.
  const auto& table = records.value();
  Check(!table.empty());
  for (const auto& record : table) Check(record.size() == table.front().size());

  const importer::Columns columns = importer::FindColumns(table.front());
  for (const auto& record : table) {
    (void)importer::Cell(record, columns.order);
    (void)importer::Cell(record, columns.tracking);
    (void)importer::Cell(record, columns.shipping_info);
    (void)importer::Cell(record, columns.shipping_date);
  }
  return 0;
}
