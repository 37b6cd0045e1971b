#pragma once
// Double-quoted text with escapes, the "%q" form of the log and console texts.

#include <string>
#include <string_view>

namespace util {

// `text` in double quotes; quotes and backslashes escaped, control characters
// as \n, \t, ... or \xHH, bytes that are not valid UTF-8 as \xHH, and
// non-printable code points as \uHHHH. Printable UTF-8 stays as it is.
std::string Quote(std::string_view text);

// `text` as it is when it holds no control character; quoted otherwise, so
// that a value from an import file (a file name, a field) cannot begin a
// line of its own in the log or a mail, or send escape sequences to a
// console.
std::string QuoteIfControl(std::string_view text);

// `text` with every control character but the line feed and the tab written
// as \xHH: a message's own line breaks stay, a NUL, a carriage return or an
// escape sequence never reaches a log file or a mail raw.
std::string EscapeControls(std::string_view text);

}  // namespace util
