#pragma once
// Turns the bytes of an import file into the UTF-8 text the CSV reader parses.
// Pure functions; safe on any thread.

#include <string>
#include <string_view>

#include "base/byte_buffer.h"

namespace csv {

// Drops a UTF-8 byte-order mark at the start (spreadsheet programs write one
// before the header), then takes the rest as Windows-1252 and converts it to
// UTF-8 when it is not valid UTF-8 (German Windows programs write that).
// Valid UTF-8 is returned unchanged, in the same buffer (an import file may be
// a hundred megabytes), and the mark is dropped without moving the text.
ByteBuffer DecodeFileText(ByteBuffer raw);

// Every byte of `text` read as Windows-1252, in UTF-8. The five bytes the
// code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1
// control characters of the same code, as Windows converts them.
std::string Windows1252ToUtf8(std::string_view text);

}  // namespace csv
