#pragma once
// Double-quoted text with escapes, the "%q" form of the log and console texts.

#include <string>
#include <string_view>

namespace util {

// `text` in double quotes; quotes and backslashes escaped, control characters
// as \n, \t, ... or \xHH, bytes that are not valid UTF-8 as \xHH, and
// non-printable code points as \uHHHH. Printable UTF-8 stays as it is.
std::string Quote(std::string_view text);

}  // namespace util
