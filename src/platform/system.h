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

// Removes an environment variable from this process, so that no child
// started later inherits it.
void RemoveEnvironment(const std::string& name);

// The full path of the running program's own file, links resolved.
Result<std::filesystem::path> ExecutablePath();

// Whether `folder` is the root of a drive or file system, or a folder of the
// operating system itself (C:\Windows and its system folders; /usr, /etc and
// the like elsewhere): no place for a program's own files.
bool IsRootOrSystemFolder(const std::filesystem::path& folder);

// Whether a service host that this program writes at installation can run
// here. Only Windows runs the carried NSSM; elsewhere the service commands
// drive whatever nssm.exe the folder holds (a test's stand-in).
bool RunsCarriedServiceHost();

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

// Windows: every DLL loaded from now on, by this program or by the system's
// libraries on its behalf, is looked for in the system folder only, never
// in the program's or the current folder (the load configuration directory
// does the same for the program's imports). Elsewhere: nothing. Once, first
// thing.
void RestrictLibrarySearch();

// Prepares the standard streams (binary on Windows); once, first thing.
void InitConsoleStreams();

// Whether standard output is a console (a terminal).
bool StdoutIsConsole();

// Switches on the console's processing of escape sequences on standard
// output; false when that is not possible.
bool EnableEscapeProcessing();

}  // namespace platform
