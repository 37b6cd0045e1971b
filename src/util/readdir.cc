/*
 * Reads a folder's entries, then sorts them, since directory iteration order is unspecified.
 */
#include "util/readdir.h"

#include <algorithm>

#include "platform/path_text.h"

namespace util {

std::vector<DirEntry> ReadDir(const std::filesystem::path& dir) {
  std::vector<DirEntry> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  while (!ec && it != end) {
    // Separate from ec: an entry whose type cannot be read is listed as no folder and the loop
    // goes on.
    std::error_code type_ec;
    entries.push_back(
        DirEntry{platform::PathText(it->path().filename()), it->is_directory(type_ec)});
    it.increment(ec);
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace util
