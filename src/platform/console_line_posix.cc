#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/console_line.h"

namespace platform {
namespace {

// `text` cut to at most `columns` characters (a continuation byte of UTF-8
// is no character of its own).
std::string_view Cut(std::string_view text, std::size_t columns) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count++ == columns) return text.substr(0, i);
  }
  return text;
}

}  // namespace

void ShowConsoleLine(std::string_view text) {
  winsize size{};
  std::size_t columns = 80;
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) columns = size.ws_col;
  // One column stays free: a line that fills the width moves some
  // terminals' cursor onto the next line.
  std::string line = "\r";
  line += Cut(text, columns - 1);
  line += "\x1b[K";  // erases the rest of the line
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
