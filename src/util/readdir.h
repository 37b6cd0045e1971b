#pragma once
// Folder listings in a fixed order.

#include <filesystem>
#include <string>
#include <vector>

namespace util {

struct DirEntry {
  std::string name;
  bool is_dir = false;
};

// The entries of `dir` sorted by name in byte order. Never fails: an
// unreadable folder gives an empty list, a listing that breaks off part-way
// the entries read so far.
std::vector<DirEntry> ReadDir(const std::filesystem::path& dir);

}  // namespace util
