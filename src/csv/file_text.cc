#include "csv/file_text.h"

#include <cstring>

#include "util/utf8.h"

namespace csv {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Code points of the bytes 0x80..0x9F; the rest of the code page equals
// Latin-1 (the byte's own code).
constexpr char32_t kHighControlRange[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

char32_t Windows1252CodePoint(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F ? kHighControlRange[byte - 0x80] : byte;
}

std::size_t Utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : 3; }

}  // namespace

std::string Windows1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char ch : text) {
    util::AppendUtf8(out, Windows1252CodePoint(static_cast<unsigned char>(ch)));
  }
  return out;
}

ByteBuffer DecodeFileText(ByteBuffer raw) {
  if (raw.view().starts_with(kByteOrderMark)) raw.DropPrefix(kByteOrderMark.size());
  if (util::IsValidUtf8(raw.view())) return raw;
  // Sized first, so that the file is not held a third time while it grows.
  std::size_t size = 0;
  for (const char ch : raw.view()) {
    size += Utf8Length(Windows1252CodePoint(static_cast<unsigned char>(ch)));
  }
  ByteBuffer text = ByteBuffer::WithCapacity(size);
  std::string piece;
  for (const char ch : raw.view()) {
    piece.clear();
    util::AppendUtf8(piece, Windows1252CodePoint(static_cast<unsigned char>(ch)));
    std::memcpy(text.data() + text.size(), piece.data(), piece.size());
    text.SetSize(text.size() + piece.size());
  }
  return text;
}

}  // namespace csv
