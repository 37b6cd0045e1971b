#include "platform/path_text.h"

namespace platform {
namespace {

// The length of the valid UTF-8 sequence at `pos`, 0 when there is none
// (stray continuation bytes, overlong forms, surrogates, beyond U+10FFFF).
std::size_t SequenceLength(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
  if (lead < 0xc2 || lead > 0xf4 || pos + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xc0) != 0x80) return 0;
  }
  // The second byte's range rules out overlong forms, surrogates and values
  // beyond U+10FFFF.
  if ((lead == 0xe0 && byte(1) < 0xa0) || (lead == 0xed && byte(1) > 0x9f) ||
      (lead == 0xf0 && byte(1) < 0x90) || (lead == 0xf4 && byte(1) > 0x8f)) {
    return 0;
  }
  return length;
}

}  // namespace

std::filesystem::path PathFromText(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string PathText(const std::filesystem::path& path) {
  const std::string& name = path.native();
  std::string text;
  text.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t length = SequenceLength(name, pos);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      ++pos;
    } else {
      text.append(name, pos, length);
      pos += length;
    }
  }
  return text;
}

bool IsExactText(const std::filesystem::path& path) {
  const std::string& name = path.native();
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t length = SequenceLength(name, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

}  // namespace platform
