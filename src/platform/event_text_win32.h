#pragma once
// The text of an event log entry as its insertion string. The event viewer
// reads "%%" followed by digits in the text it shows as a reference to a
// string of the parameter message file and puts that string in its place,
// so a file name or a value from an import file could change what an
// administrator reads. Included by no file outside src/platform/.

#include <string>
#include <string_view>

namespace platform::win32 {

// `text` (UTF-8) as UTF-16 with every "%" written as the full-width percent
// sign U+FF05, which the viewer leaves alone; at most `most` characters of
// the text are taken.
std::wstring EventInsertionString(std::string_view text, std::size_t most);

}  // namespace platform::win32
