#include "platform/read_dir.h"

#include <algorithm>

#include "platform/path_text.h"

namespace platform {

std::vector<DirEntry> ReadDir(const std::filesystem::path& dir) {
  std::vector<DirEntry> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  while (!ec && it != end) {
    std::error_code type_ec;
    std::filesystem::path native_name = it->path().filename();
    std::string name = platform::PathText(native_name);
    entries.push_back(DirEntry{std::move(name), std::move(native_name), it->is_directory(type_ec)});
    it.increment(ec);
  }
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
    return a.name != b.name ? a.name < b.name : a.native_name < b.native_name;
  });
  return entries;
}

}  // namespace platform
