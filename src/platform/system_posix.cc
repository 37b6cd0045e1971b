/*
 * Answers questions about the running process through libc, /proc and Boost.Stacktrace, and ends
 * the process on request. The functions keep no state of their own between calls. Where a call can
 * fail, the system's reason is returned in the Result's error text. Steps that only Windows needs
 * are empty here or give a fixed answer.
 */
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/stacktrace.hpp>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "platform/system.h"
#include "platform/system_error.h"

namespace platform {

Result<std::filesystem::path> WorkingDirectory() {
  std::vector<char> buffer(4096);
  // ERANGE means the path did not fit, so the buffer doubles (4096, 8192, ...) and the call is
  // repeated; any other error is final.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return Error{"getwd: " + SystemErrorText(errno)};
    buffer.resize(buffer.size() * 2);
  }
  return std::filesystem::path(buffer.data());
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> GetEnvironment(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied, because a later change to the environment may invalidate getenv's pointer.
  return std::string(value);
}

void RemoveEnvironment(const std::string& name) { ::unsetenv(name.c_str()); }

Result<std::filesystem::path> ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"/proc/self/exe: " + ec.message()};
  return path;
}

bool IsRootOrSystemFolder(const std::filesystem::path& folder) {
  // Normalized by text alone: "/usr/../etc" is caught as "/etc", but symbolic links are not
  // followed. Only exact matches count, so "/usr/share" passes. An empty path equals its empty
  // root and counts as a root.
  const std::filesystem::path plain = folder.lexically_normal();
  if (plain == plain.root_path()) return true;
  for (const char* system : {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib64", "/proc", "/root",
                             "/run", "/sbin", "/sys", "/usr", "/usr/bin", "/usr/lib", "/usr/local",
                             "/usr/local/bin", "/usr/sbin", "/var"}) {
    if (plain == std::filesystem::path(system)) return true;
  }
  return false;
}

bool RunsCarriedServiceHost() { return false; }

Result<std::filesystem::path> SystemProgram(std::string_view name) {
  return std::filesystem::path(std::string(name));
}

std::vector<std::string> StackTrace(int skip) {
  // +1 for this function itself.
  boost::stacktrace::stacktrace trace(static_cast<std::size_t>(skip) + 1, 64);
  std::vector<std::string> lines;
  for (const auto& frame : trace) {
    std::string name = frame.name();
    std::string file = frame.source_file();
    std::ostringstream line;
    line << (name.empty() ? "??" : name);
    if (!file.empty()) line << "\n\t" << file << ":" << frame.source_line();
    // A frame with a known source becomes two entries, the name and then a tab with file:line.
    std::istringstream split(line.str());
    for (std::string part; std::getline(split, part);) lines.push_back(part);
  }
  return lines;
}

// _Exit runs no exit handlers and need not write out buffers, so the flushes must come first.
void ExitProcess(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

void RestrictLibrarySearch() {}

void InitConsoleStreams() {}

bool StdoutIsConsole() { return ::isatty(STDOUT_FILENO) == 1; }

// A terminal interprets escape sequences by itself; anything else does not.
bool EnableEscapeProcessing() { return StdoutIsConsole(); }

}  // namespace platform
