#pragma once
// The console colour facility: decides once at start-up whether standard
// output takes ANSI colours, and styles texts accordingly. The decision is
// written on the main thread before any other thread exists, then only read.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace color {

struct Inputs {
  std::function<std::optional<std::string>(const std::string&)> env;
  std::vector<std::string> args;  // program arguments, program first
  std::function<bool()> stdout_is_console;
  std::function<bool()> enable_escape_processing;
};

// The decision by the environment, the arguments and the console.
bool Decide(const Inputs& in);

// Remembers the decision (made from the real process by cli::DetectColor).
void SetEnabled(bool enabled);
bool Enabled();

// Styled texts; unchanged when colour is off. Line breaks close and reopen
// the style so that each line carries its own.
std::string Bold(std::string_view text);
std::string BlueBold(std::string_view text);
std::string FatalHighlight(std::string_view text);  // bold yellow on red

}  // namespace color
