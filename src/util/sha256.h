#pragma once
// SHA-256 (FIPS 180-4), as lower-case hex. Ours because the Windows build
// carries no crypto library; it names import files by their content, where a
// collision would let one file pass for another.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

// The hash of bytes given piece by piece, for a file read in chunks.
class Sha256 {
 public:
  void Update(std::string_view bytes);
  // The 64 hex digits of the SHA-256 of everything given; ends the hashing.
  std::string Hex();

 private:
  std::array<std::uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char pending_[64] = {};  // the start of a block not yet full
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;  // bytes given
};

// The 64 hex digits of the SHA-256 of `bytes`. Pure function; safe on any
// thread.
std::string Sha256Hex(std::string_view bytes);

}  // namespace util
