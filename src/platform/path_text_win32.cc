#include "platform/path_text.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

bool IsHighSurrogate(wchar_t c) { return c >= 0xd800 && c <= 0xdbff; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xdc00 && c <= 0xdfff; }

// Positions of the surrogates that are not part of a pair.
template <class Visit>
void ForEachUnpairedSurrogate(std::wstring_view name, Visit visit) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (IsHighSurrogate(name[i]) && i + 1 < name.size() && IsLowSurrogate(name[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(name[i]) || IsLowSurrogate(name[i])) {
      visit(i);
    }
  }
}

}  // namespace

// std::filesystem::path's own conversions between UTF-8 and UTF-16 throw on
// what they cannot convert; the system's replace it.
std::filesystem::path PathFromText(std::string_view utf8) {
  return std::filesystem::path(win32::Widen(utf8));
}

std::string PathText(const std::filesystem::path& path) {
  std::wstring name = path.native();
  // Replaced here rather than left to the system's conversion, which not
  // every Windows version does alike.
  ForEachUnpairedSurrogate(name, [&](std::size_t i) { name[i] = 0xfffd; });
  return win32::Narrow(name);
}

bool IsExactText(const std::filesystem::path& path) {
  bool exact = true;
  ForEachUnpairedSurrogate(path.native(), [&](std::size_t) { exact = false; });
  return exact;
}

}  // namespace platform
