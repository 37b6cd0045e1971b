#pragma once
// Paths as the program's text. Everything the program reads and writes as
// text (settings, folder listings, log lines, child arguments) is UTF-8, but
// std::filesystem::path's narrow constructor and string() use the C library's
// narrow encoding, which on Windows is not UTF-8: a name with umlauts would
// come out garbled or name another file. Every conversion between text and
// path goes through these two.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

std::filesystem::path PathFromText(std::string_view utf8);

std::string PathText(const std::filesystem::path& path);

}  // namespace platform
