#pragma once
// Process-wide facts and actions: working folder, command line, environment,
// stack traces, ending the process.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform {

// The current working directory; the error text gives the system's reason.
Result<std::filesystem::path> WorkingDirectory();

// The program's arguments as UTF-8, program first (Windows reads the wide
// command line; POSIX takes argv as it is).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The value of an environment variable; nullopt when it is not set at all
// (an empty value is set).
std::optional<std::string> GetEnvironment(const std::string& name);

// A program of the operating system, "powershell" or "rundll32". Windows: by
// its full path in the system folder, so that no folder on the search path
// (where an ordinary user may be able to write) can offer a program of that
// name. Elsewhere (development systems) the bare name, found on the search
// path.
Result<std::filesystem::path> SystemProgram(std::string_view name);

// A readable trace of the calling thread's stack, one frame per line, beginning
// `skip` frames above the caller of this function.
std::vector<std::string> StackTrace(int skip);

// Ends the process at once with `code`: output streams are flushed, nothing
// else runs (no static destructors, other threads are cut off).
[[noreturn]] void ExitProcess(int code);

// Prepares the standard streams (binary on Windows); once, first thing.
void InitConsoleStreams();

// Whether standard output is a console (a terminal).
bool StdoutIsConsole();

// Switches on the console's processing of escape sequences on standard
// output; false when that is not possible.
bool EnableEscapeProcessing();

}  // namespace platform
