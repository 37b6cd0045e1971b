#pragma once
// Finding the next of a few bytes in a text 16 or eight bytes at a time. Import
// files are mostly short unquoted fields, so the next separator or line end
// is rarely far: a word-wide scan beats both a byte loop and several memchr
// calls that each start up for a dozen bytes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace csv {

// The first byte in [p, end) equal to `a`, `b` or `c`; `end` when none is.
inline const char* FindFirstOf(const char* p, const char* end, char a, char b, char c) {
#if defined(__SSE2__)
  // Sixteen bytes at a time where every x86-64 processor can.
  const __m128i wa = _mm_set1_epi8(a);
  const __m128i wb = _mm_set1_epi8(b);
  const __m128i wc = _mm_set1_epi8(c);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, wa), _mm_cmpeq_epi8(bytes, wb)),
                     _mm_cmpeq_epi8(bytes, wc));
    const auto marks = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (marks != 0) return p + std::countr_zero(marks);
    p += 16;
  }
#endif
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

}  // namespace csv
