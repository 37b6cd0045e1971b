/*
 * Makes texts fit for display by escaping characters that would disturb the output. Quote decodes
 * UTF-8 and always adds quotation marks, QuoteIfControl returns the text as it is unless a control
 * byte calls for Quote, and EscapeControls works byte by byte and adds no quotation marks.
 */
#include "util/quote.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace util {
namespace {

bool IsPrintable(char32_t c) {
  if (c < 0x20 || c == 0x7f) return false;
  if (c >= 0x80 && c < 0xa0) return false;
  if (c == 0xad) return false;                   // soft hyphen
  if (c >= 0x2028 && c <= 0x2029) return false;  // line and paragraph separators
  if (c >= 0xe000 && c <= 0xf8ff) return false;  // private use
  if (c == 0xfeff) return false;                 // byte-order mark
  return true;
}

bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

std::string QuoteIfControl(std::string_view text) {
  // Looking at single bytes is enough, since every byte of a multi-byte UTF-8 character is 0x80 or
  // higher.
  for (char c : text) {
    if (IsControlByte(static_cast<unsigned char>(c))) return Quote(text);
  }
  return std::string(text);
}

// Line feeds and tabs stay, so text of several lines keeps its layout. Backslashes are not
// doubled, so the result cannot be turned back reliably.
std::string EscapeControls(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size()) {
    const auto c = static_cast<unsigned char>(text[first]);
    if (IsControlByte(c) && c != '\n' && c != '\t') break;
    ++first;
  }
  if (first == text.size()) return std::string(text);
  std::string out(text.substr(0, first));
  for (std::size_t i = first; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsControlByte(c) && c != '\n' && c != '\t') {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    auto decoded = DecodeUtf8(text, i);
    if (!decoded.valid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      // Advances by one byte only, so a valid character right after a broken one is still decoded.
      i += 1;
      continue;
    }
    char32_t c = decoded.code_point;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (IsPrintable(c)) {
          out.append(text.substr(i, decoded.length));
        } else if (c < 0x80) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
        } else if (c <= 0xffff) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<unsigned>(c));
        }
    }
    i += decoded.length;
  }
  out += '"';
  return out;
}

}  // namespace util
