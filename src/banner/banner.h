#pragma once
// The console banner that opens every command: maker line, logo, title.
// Written only by the main thread, before the command's operation starts.

#include <string>
#include <string_view>

namespace banner {

inline constexpr int kWidth = 64;

// The whole banner for `title` (no rules or title line when it is empty).
std::string Render(std::string_view title);

// Writes Render(title) to standard output.
void Show(std::string_view title);

// `text` right-aligned to column 64, in bold.
std::string right(std::string_view text);

// The title line: "***", blanks, the title in blue and bold, blanks, "***";
// 64 columns without the escape sequences.
std::string center(std::string_view title);

}  // namespace banner
