#pragma once
// Paths as the program's text. Everything the program reads and writes as
// text (settings, folder listings, log lines, child arguments) is UTF-8, but
// std::filesystem::path's narrow constructor and string() use the C library's
// narrow encoding, which on Windows is not UTF-8: a name with umlauts would
// come out garbled or name another file. Every conversion between text and
// path goes through these.
//
// A name that the system lists need not be valid text: bytes that are not
// UTF-8 on POSIX, an unpaired UTF-16 surrogate on Windows (possible over
// SMB). None of these conversions throws on such a name; file operations
// keep using the listed path itself.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Invalid UTF-8 in `utf8` becomes U+FFFD on Windows; on POSIX the bytes are
// the name as they are.
std::filesystem::path PathFromText(std::string_view utf8);

// The path as UTF-8 text for messages and log lines: each unit that is not
// valid text becomes U+FFFD, so the text may then name another file
// (IsExactText tells).
std::string PathText(const std::filesystem::path& path);

// Whether PathFromText(PathText(path)) is the same path.
bool IsExactText(const std::filesystem::path& path);

}  // namespace platform
