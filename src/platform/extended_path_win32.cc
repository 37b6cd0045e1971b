#include "platform/extended_path_win32.h"

#include "platform/win32_common.h"

namespace platform::win32 {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "\\?\", "\\.\" or "\??\": a path the system does not resolve further.
bool IsVerbatim(std::wstring_view path) {
  return path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[3]) &&
         ((IsSeparator(path[1]) && (path[2] == L'?' || path[2] == L'.')) ||
          (path[1] == L'?' && path[2] == L'?'));
}

// The system's own resolution of `path`; `path` itself when that fails, so
// that the call it is made for reports the error.
std::wstring FullPath(const std::wstring& path) {
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return full;
}

}  // namespace

std::wstring ExtendedPath(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  if (native.empty() || IsVerbatim(native)) return native;
  const std::wstring name = path.filename().native();
  std::wstring full;
  if (name.empty() || name == L"." || name == L"..") {
    full = FullPath(native);
  } else {
    // Only the folders go through the system's resolution: it would turn
    // the name "NUL.csv" into the device \\.\NUL and drop a trailing dot.
    const std::filesystem::path folder = path.parent_path();
    full = FullPath(folder.empty() ? std::wstring(L".") : folder.native());
    if (!full.empty() && !IsSeparator(full.back())) full += L'\\';
    full += name;
  }
  if (IsVerbatim(full)) return full;
  if (full.size() >= 2 && IsSeparator(full[0]) && IsSeparator(full[1])) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  // Not resolved to a drive: left to the call to judge as it stands.
  if (full.size() < 3 || full[1] != L':' || !IsSeparator(full[2])) return native;
  return L"\\\\?\\" + full;
}

}  // namespace platform::win32
