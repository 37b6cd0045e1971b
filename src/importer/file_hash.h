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
#include "platform/held_folder.h"

namespace importer {

// A fast 64-bit sum of bytes given piece by piece, for telling whether two
// reads of a file gave the same bytes; no defence against a forger.
class QuickSum {
 public:
  void Update(std::string_view bytes);
  std::uint64_t Value() const;

 private:
  // Four sums side by side, one word of each 32 bytes each: one sum alone
  // waits for its multiplication at every word.
  static constexpr std::size_t kLanes = 4;
  static constexpr std::size_t kBlock = kLanes * 8;

  static std::uint64_t Mix(std::uint64_t sum, std::uint64_t word);
  void MixBlock(const char* block);

  std::uint64_t sums_[kLanes] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                 0xa54ff53a5f1d36f1};
  unsigned char pending_[kBlock] = {};  // the start of a block not yet full
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
};

std::uint64_t QuickSumOf(std::string_view bytes);

// The SHA-256 of the file `name` in `at` as it is now, in hex. An error when
// it cannot be read or when its bytes are no longer the `size` bytes that
// give `quick_sum` (it is read no further than one byte past them).
Result<std::string> HashOfUnchangedFile(const platform::HeldFolder& at,
                                        const std::filesystem::path& name, std::uint64_t quick_sum,
                                        std::uint64_t size);

}  // namespace importer
