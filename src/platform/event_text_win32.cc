/*
 * Cuts a text to its limit, widens it to UTF-16 and then replaces its percent signs one for one.
 */
#include "platform/event_text_win32.h"

#include "platform/win32_common.h"

namespace platform::win32 {

std::wstring EventInsertionString(std::string_view text, std::size_t most) {
  std::wstring wide = Widen(text.substr(0, most));
  for (wchar_t& c : wide) {
    if (c == L'%') c = L'\xFF05';
  }
  return wide;
}

}  // namespace platform::win32
