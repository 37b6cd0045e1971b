#include "platform/folder_watch.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Paths are UTF-8 text; string() would give the ANSI code page on Windows.
fs::path FromUtf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string ToUtf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::string CleanFolderPath(std::string_view folder) {
  fs::path clean = FromUtf8(folder).lexically_normal();
  clean.make_preferred();
  // "import/" keeps an empty last element; the root ("/", "C:\") stays whole.
  if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
  if (clean.empty()) return ".";
  return ToUtf8(clean);
}

std::string JoinEventPath(const std::string& clean_folder, std::string_view name) {
  if (name.empty()) return clean_folder;
  if (clean_folder == ".") return std::string(name);
  return ToUtf8(FromUtf8(clean_folder) / FromUtf8(name));
}

}  // namespace platform
