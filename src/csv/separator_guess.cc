#include "csv/separator_guess.h"

#include <fmt/format.h>

namespace csv {
namespace {

std::string Shown(char separator) {
  return separator == '\t' ? std::string("a tab") : fmt::format("'{}'", separator);
}

}  // namespace

std::optional<char> SeparatorInUse(const CsvRecord& header, char configured,
                                   const HeaderFits& fits) {
  // Read with the wrong separator, the header is the line cut at every
  // configured one: joined again it is the line as written.
  std::string line;
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (i > 0) line += configured;
    line += header[i];
  }
  for (char candidate : kLikelySeparators) {
    if (candidate == configured) continue;
    auto table = ReadCsv(line, candidate);
    if (!table.ok() || table.value().empty()) continue;
    if (fits(table.value().Record(0))) return candidate;
  }
  return std::nullopt;
}

std::string SeparatorHint(const CsvRecord& header, char configured, const HeaderFits& fits) {
  const auto in_use = SeparatorInUse(header, configured, fits);
  if (!in_use) return "";
  return fmt::format("; the file seems to use {} as separator; the setting is {}", Shown(*in_use),
                     Shown(configured));
}

}  // namespace csv
