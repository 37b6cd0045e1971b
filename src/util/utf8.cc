/*
 * Decodes, checks, encodes, cuts and repairs UTF-8. DecodeUtf8 holds the rules, and the functions
 * that walk a text step on by the length it returns. That length is 1 for an invalid byte, so a
 * walk moves forward on broken input too.
 */
#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace util {

DecodedRune DecodeUtf8(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t length;
  char32_t c;
  char32_t min;
  // C0 and C1 could only start overlong forms, and F5 and above only values beyond U+10FFFF, so
  // they are refused along with stray continuation bytes.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    length = 2, c = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    length = 3, c = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    length = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (pos + length > text.size()) return {};
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xc0) != 0x80) return {};
    c = (c << 6) | (byte(k) & 0x3f);
  }
  // Catches what the lead byte lets through: E0 80 80 decodes to 0, below the minimum 0x800, and
  // F4 90 80 80 to 0x110000.
  if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return {};
  return {c, length, true};
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Most of an import file is ASCII: step over it eight bytes at a time
    // without decoding.
    std::uint64_t word;
    while (text.size() - i >= sizeof word) {
      std::memcpy(&word, text.data() + i, sizeof word);
      // Tests the top bit of all eight bytes at once, whatever the host's byte order. On a hit i
      // stays at the start of the word, and the steps below find the byte.
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += sizeof word;
    }
    if (i == text.size()) break;
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The letters of Western languages (ä, ß, é) are two bytes: C2..DF and a
    // continuation byte, always valid.
    if (lead >= 0xC2 && lead <= 0xDF && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      i += 2;
      continue;
    }
    auto r = DecodeUtf8(text, i);
    if (!r.valid) return false;
    i += r.length;
  }
  return true;
}

// Chooses the length by size alone and does not check c for surrogates or the upper limit. U+00E4
// becomes C3 A4.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// The result points into the caller's bytes. "aä" cut to 2 bytes gives "a", since ä would end at
// byte 3.
std::string_view CutUtf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + DecodeUtf8(text, end).length;
    if (next > max_bytes) break;
    end = next;
  }
  return text.substr(0, end);
}

std::string ReplaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto r = DecodeUtf8(text, i);
    if (r.valid) {
      out.append(text.substr(i, r.length));
    } else {
      // U+FFFD takes three bytes, so the result can outgrow the reserved size.
      AppendUtf8(out, 0xfffd);
    }
    i += r.length;
  }
  return out;
}

}  // namespace util
