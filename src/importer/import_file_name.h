#pragma once
// Which names in the watched folder are import files: exactly those ending in
// ".csv" in lower case. The importer takes them; the watcher starts a pass
// for them.

#include <string_view>

namespace importer {

inline constexpr std::string_view kImportExtension = ".csv";

bool IsImportFileName(std::string_view name);

// A name that ends in ".csv" in other letter case ("X.CSV"): not an import
// file, but surely meant as one, so the operator is told.
bool LooksLikeImportFileName(std::string_view name);

}  // namespace importer
