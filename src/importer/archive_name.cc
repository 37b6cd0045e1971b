#include "importer/archive_name.h"

#include "util/utf8.h"

namespace importer {

std::string StampedName(std::string_view prefix, std::string_view name, std::size_t max_bytes) {
  std::string joined = std::string(prefix) + "-";
  if (joined.size() + name.size() <= max_bytes) return joined + std::string(name);
  // Keep a short extension such as ".csv"; a long one is part of what is cut.
  std::string_view extension;
  if (auto dot = name.rfind('.');
      dot != std::string_view::npos && dot > 0 && name.size() - dot <= 16) {
    extension = name.substr(dot);
  }
  const std::string_view stem = name.substr(0, name.size() - extension.size());
  const std::size_t used = joined.size() + extension.size();
  const std::size_t room = max_bytes > used ? max_bytes - used : 0;
  return joined + std::string(util::CutUtf8(stem, room)) + std::string(extension);
}

}  // namespace importer
