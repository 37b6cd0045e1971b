/*
 * Reads a folder through one shared loop and sorts the result by name. The two listings differ
 * only in what they do with a failure: one drops it and returns what was read, the other returns
 * an error instead of the entries.
 */
#include "platform/read_dir.h"

#include <algorithm>

#include "platform/path_text.h"

namespace platform {

void SortByName(std::vector<DirEntry>* entries) {
  std::sort(entries->begin(), entries->end(), [](const DirEntry& a, const DirEntry& b) {
    // Different native names can become the same text once U+FFFD replaces what cannot be
    // converted; the native name then keeps the order fixed.
    return a.name != b.name ? a.name < b.name : a.native_name < b.native_name;
  });
}

namespace {

// The entries read until the end or the first failure, which goes to `ec`.
std::vector<DirEntry> Entries(const std::filesystem::path& dir, std::error_code& ec) {
  std::vector<DirEntry> entries;
  std::filesystem::directory_iterator it(dir, ec), end;
  while (!ec && it != end) {
    // Kept apart from `ec`, so an entry whose type cannot be read is listed with is_dir false and
    // the loop goes on.
    std::error_code type_ec;
    std::filesystem::path native_name = it->path().filename();
    std::string name = platform::PathText(native_name);
    entries.push_back(DirEntry{std::move(name), std::move(native_name), it->is_directory(type_ec)});
    it.increment(ec);
  }
  return entries;
}

}  // namespace

std::vector<DirEntry> ReadDir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::vector<DirEntry> entries = Entries(dir, ec);
  SortByName(&entries);
  return entries;
}

Result<std::vector<DirEntry>> ListDir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::vector<DirEntry> entries = Entries(dir, ec);
  if (ec) return Error{"cannot list " + PathText(dir) + ": " + ec.message()};
  SortByName(&entries);
  return entries;
}

}  // namespace platform
