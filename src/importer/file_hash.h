#pragma once
// What the journal knows an import file by: the SHA-256 of its bytes.
// Hashing takes longer than reading and parsing a file together, and a file
// that cannot be parsed needs no journal; so the hash is taken once the rows
// are known, from a second read of the file (the first read's buffer holds
// the parsed fields by then), and a quick sum of the first read shows whether
// the second one saw the same bytes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace importer {

// A fast 64-bit sum of bytes given piece by piece, for telling whether two
// reads of a file gave the same bytes; no defence against a forger.
class QuickSum {
 public:
  void Update(std::string_view bytes);
  std::uint64_t Value() const;

 private:
  void Mix(std::uint64_t word);

  std::uint64_t sum_ = 0x6a09e667f3bcc908;
  unsigned char pending_[8] = {};  // the start of a word not yet full
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
};

std::uint64_t QuickSumOf(std::string_view bytes);

// The SHA-256 of `file` as it is now, in hex. An error when it cannot be read
// or when its bytes no longer give `quick_sum`.
Result<std::string> HashOfUnchangedFile(const std::filesystem::path& file, std::uint64_t quick_sum);

}  // namespace importer
