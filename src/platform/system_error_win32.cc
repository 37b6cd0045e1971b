#include <cstdio>

#include "platform/system_error.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

// FormatMessageW's buffer, which the system allocates with LocalAlloc.
struct LocalBuffer {
  wchar_t* text = nullptr;
  ~LocalBuffer() {
    if (text) ::LocalFree(text);
  }
};

bool Format(DWORD code, DWORD language, std::wstring* out) {
  LocalBuffer buffer;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer.text), 0, nullptr);
  if (n == 0 || buffer.text == nullptr) return false;
  out->assign(buffer.text, n);
  return true;
}

}  // namespace

std::string SystemErrorText(int code) {
  const DWORD error = static_cast<DWORD>(code);
  std::wstring text;
  // English first, as the log is read by support staff everywhere; the
  // system's own language where English texts are not installed.
  if (!Format(error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), &text) &&
      !Format(error, 0, &text)) {
    char fallback[40];
    std::snprintf(fallback, sizeof fallback, "Windows error %lu",
                  static_cast<unsigned long>(error));
    return fallback;
  }
  // The texts end with a line break (and often a full stop before it).
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return win32::Narrow(text);
}

int LastSystemError() { return static_cast<int>(::GetLastError()); }

}  // namespace platform
