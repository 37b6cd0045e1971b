#include <string>

#include "platform/console_line.h"
#include "platform/win32_common.h"

namespace platform {

// Through the console's own cursor control, which every Windows console
// has, escape sequences or not.
void ShowConsoleLine(std::string_view text) {
  HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(console, &info)) return;
  const SHORT width = info.dwSize.X;
  COORD start{0, info.dwCursorPosition.Y};
  DWORD written = 0;
  ::FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(width), start, &written);
  ::SetConsoleCursorPosition(console, start);
  std::wstring wide = win32::Widen(text);
  // One column stays free, so that the line never wraps.
  if (width > 1 && wide.size() > static_cast<std::size_t>(width - 1)) wide.resize(width - 1);
  ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

}  // namespace platform
