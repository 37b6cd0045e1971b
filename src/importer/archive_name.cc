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

namespace {

// The length of a "<time stamp>[-<n>].refused-" at the start of `name`, or 0.
std::size_t RefusedStampLength(std::string_view name) {
  constexpr std::string_view kForm = "0000-00-00T000000";  // digits where 0 stands
  constexpr std::string_view kMark = ".refused-";
  if (name.size() <= kForm.size()) return 0;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = name[i] >= '0' && name[i] <= '9';
    if (kForm[i] == '0' ? !digit : name[i] != kForm[i]) return 0;
  }
  std::size_t at = kForm.size();
  if (name[at] == '-') {
    const std::size_t digits = ++at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
    if (at == digits) return 0;
  }
  if (name.substr(at, kMark.size()) != kMark) return 0;
  return at + kMark.size();
}

}  // namespace

std::string_view WithoutRefusedStamps(std::string_view name) {
  // What is left must still be a name.
  while (std::size_t length = RefusedStampLength(name)) {
    if (length == name.size()) break;
    name.remove_prefix(length);
  }
  return name;
}

}  // namespace importer
