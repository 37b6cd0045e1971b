#pragma once
// Finding the next of a few bytes in a text eight bytes at a time. Import
// files are mostly short unquoted fields, so the next separator or line end
// is rarely far: a word-wide scan beats both a byte loop and several memchr
// calls that each start up for a dozen bytes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace importer {

// The first byte in [p, end) equal to `a`, `b` or `c`; `end` when none is.
inline const char* FindFirstOf(const char* p, const char* end, char a, char b, char c) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const std::uint64_t wa = kOnes * static_cast<unsigned char>(a);
    const std::uint64_t wb = kOnes * static_cast<unsigned char>(b);
    const std::uint64_t wc = kOnes * static_cast<unsigned char>(c);
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      const std::uint64_t x = word ^ wa;
      const std::uint64_t y = word ^ wb;
      const std::uint64_t z = word ^ wc;
      // A zero byte in x, y or z is a match. The borrow trick can mark bytes
      // above a true match as well, never below one, so the lowest mark is exact.
      const std::uint64_t marks =
          (((x - kOnes) & ~x) | ((y - kOnes) & ~y) | ((z - kOnes) & ~z)) & kHighs;
      if (marks != 0) return p + (std::countr_zero(marks) >> 3);
      p += 8;
    }
  }
  for (; p < end; ++p) {
    if (*p == a || *p == b || *p == c) return p;
  }
  return end;
}

// How many bytes in [p, end) equal `a` or `b`.
inline std::size_t CountBytes(const char* p, const char* end, char a, char b) {
  std::size_t count = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t wa = 0x0101010101010101ULL * static_cast<unsigned char>(a);
    const std::uint64_t wb = 0x0101010101010101ULL * static_cast<unsigned char>(b);
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      const std::uint64_t x = word ^ wa;
      const std::uint64_t y = word ^ wb;
      // The high bit of each byte that is zero in x or y, and of no other byte.
      const std::uint64_t zeros =
          ~(((x & kLows) + kLows) | x | kLows) | ~(((y & kLows) + kLows) | y | kLows);
      // Their number, summed into the top byte by one multiplication: the
      // baseline instruction set has no population count, and the library
      // call for one cost more than the scan.
      count += static_cast<std::size_t>(((zeros >> 7) * 0x0101010101010101ULL) >> 56);
      p += 8;
    }
  }
  for (; p < end; ++p) count += *p == a || *p == b;
  return count;
}

}  // namespace importer
