#pragma once
// Folder listings in a fixed order.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

struct DirEntry {
  // The name as text for messages and decisions; where the listed name is
  // not valid text, U+FFFD stands for what cannot be converted.
  std::string name;
  // The name as the system listed it: the one to use for every file operation.
  std::filesystem::path native_name;
  bool is_dir = false;
};

// The entries of `dir` sorted by name in byte order. Never fails, whatever
// the names: an unreadable folder gives an empty list, a listing that breaks
// off part-way the entries read so far.
std::vector<DirEntry> ReadDir(const std::filesystem::path& dir);

// The same, for a listing that decides what to do with what it does not
// show: a folder that cannot be read whole is an error, never a short list.
Result<std::vector<DirEntry>> ListDir(const std::filesystem::path& dir);

// Sorts `entries` as the listings above are.
void SortByName(std::vector<DirEntry>* entries);

}  // namespace platform
