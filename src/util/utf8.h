#pragma once
// UTF-8 decoding shared by quoting, argument conversion and file decoding.

#include <cstddef>
#include <string>
#include <string_view>

namespace util {

struct DecodedRune {
  char32_t code_point = 0;
  std::size_t length = 1;  // bytes consumed; 1 for an invalid byte
  bool valid = false;
};

// Decodes the code point starting at `pos` (which must be < text.size()).
// Overlong forms, surrogates and values beyond U+10FFFF are invalid.
DecodedRune DecodeUtf8(std::string_view text, std::size_t pos);

bool IsValidUtf8(std::string_view text);

// Appends the UTF-8 form of `c` to `out`.
void AppendUtf8(std::string& out, char32_t c);

// The longest start of `text` with at most `max_bytes` bytes that does not end
// inside a UTF-8 sequence (a byte that is not part of a valid sequence counts
// as a sequence of its own).
std::string_view CutUtf8(std::string_view text, std::size_t max_bytes);

// Every byte that is not part of a valid sequence becomes U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view text);

}  // namespace util
