#include "importer/import_file_name.h"

namespace importer {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IsImportFileName(std::string_view name) { return name.ends_with(kImportExtension); }

bool LooksLikeImportFileName(std::string_view name) {
  if (name.size() < kImportExtension.size()) return false;
  std::string_view extension = name.substr(name.size() - kImportExtension.size());
  for (std::size_t i = 0; i < extension.size(); ++i) {
    if (LowerAscii(extension[i]) != kImportExtension[i]) return false;
  }
  return true;
}

}  // namespace importer
