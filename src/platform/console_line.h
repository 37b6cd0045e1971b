#pragma once
// A status line on the console: one line of standard error that is redrawn
// in place. For a program whose standard output is a console
// (StdoutIsConsole); standard error is then the same console as a rule. Main
// thread only.

#include <string_view>

namespace platform {

// Replaces the console line the cursor is on with `text` (UTF-8, one line),
// cut to the console's width so that it never wraps; empty `text` clears
// the line. The cursor stays on that line.
void ShowConsoleLine(std::string_view text);

}  // namespace platform
