#include "platform/system.h"

// clang-format off
#include <windows.h>  // before <shellapi.h>, which needs its types
#include <shellapi.h>
// clang-format on

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <iostream>

#include "platform/system_error.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

using win32::Narrow;
using win32::Widen;

// The console's output code page when the program started; restored at the
// end, as the console outlives the program.
UINT g_console_output_cp = 0;

void RestoreConsoleCodePage() {
  if (g_console_output_cp != 0) ::SetConsoleOutputCP(g_console_output_cp);
}

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

// One frame as "lumeport.exe+0x1a2b (0x140001a2b)": the module and the
// offset into it, and the address at the module's preferred base, which
// addr2line takes together with the unstripped executable.
std::string FrameText(void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
    return text;
  }
  wchar_t file[MAX_PATH] = {};
  DWORD n = ::GetModuleFileNameW(module, file, MAX_PATH);
  std::wstring_view name(file, n);
  if (auto slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos) {
    name.remove_prefix(slash + 1);
  }
  auto base = reinterpret_cast<std::uintptr_t>(module);
  auto offset = reinterpret_cast<std::uintptr_t>(address) - base;
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(module) +
                                                      dos->e_lfanew);
  unsigned long long preferred = nt->OptionalHeader.ImageBase + offset;
  char text[64];
  std::snprintf(text, sizeof text, "+0x%llx (0x%llx)", static_cast<unsigned long long>(offset),
                preferred);
  return Narrow(name) + text;
}

}  // namespace

Result<std::filesystem::path> WorkingDirectory() {
  DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  for (;;) {
    if (size == 0) return Error{"getwd: " + SystemErrorText(LastSystemError())};
    std::wstring buffer(size, L'\0');
    DWORD n = ::GetCurrentDirectoryW(size, buffer.data());
    if (n == 0) return Error{"getwd: " + SystemErrorText(LastSystemError())};
    if (n < size) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    size = n;  // the folder changed in between and got longer
  }
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  // argv holds the arguments in the ANSI code page, which cannot carry every
  // character; the wide command line can.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

std::optional<std::string> GetEnvironment(const std::string& name) {
  std::wstring wide_name = Widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                        static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);  // n is the size needed, with the terminating zero
  }
}

void RemoveEnvironment(const std::string& name) {
  ::SetEnvironmentVariableW(Widen(name).c_str(), nullptr);
}

Result<std::filesystem::path> ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Error{"GetModuleFileName: " + SystemErrorText(LastSystemError())};
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

std::wstring FolderKey(const std::filesystem::path& folder) {
  std::wstring text = folder.lexically_normal().wstring();
  while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
    c = static_cast<wchar_t>(::towlower(c));
  }
  return text;
}

std::wstring KnownFolder(UINT (*get)(LPWSTR, UINT)) {
  std::wstring buffer(MAX_PATH, L'\0');
  UINT n = get(buffer.data(), static_cast<UINT>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return L"";
  buffer.resize(n);
  return buffer;
}

}  // namespace

bool IsRootOrSystemFolder(const std::filesystem::path& folder) {
  const std::filesystem::path plain = folder.lexically_normal();
  if (plain.relative_path().empty() || plain == plain.root_path()) return true;
  const std::wstring key = FolderKey(plain);
  const std::wstring windows = KnownFolder(::GetWindowsDirectoryW);
  const std::wstring system = KnownFolder(::GetSystemDirectoryW);
  const std::wstring wow64 = KnownFolder(::GetSystemWow64DirectoryW);
  for (const std::wstring& known : {windows, system, wow64}) {
    if (!known.empty() && key == FolderKey(known)) return true;
  }
  // Anything below the Windows folder belongs to the system too.
  if (!windows.empty()) {
    const std::wstring prefix = FolderKey(windows) + L"\\";
    if (key.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

bool RunsCarriedServiceHost() { return true; }

Result<std::filesystem::path> SystemProgram(std::string_view name) {
  wchar_t system[MAX_PATH] = {};
  UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    return Error{"GetSystemDirectory: " + SystemErrorText(LastSystemError())};
  }
  std::filesystem::path folder(std::wstring(system, n));
  if (name == "powershell") return folder / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
  return folder / (Widen(name) + L".exe");
}

std::vector<std::string> StackTrace(int skip) {
  void* frames[62];
  // +1 for this function itself.
  USHORT n = ::RtlCaptureStackBackTrace(static_cast<DWORD>(skip) + 1, 62, frames, nullptr);
  std::vector<std::string> lines;
  lines.reserve(n);
  // The walk can run past the thread's first frame into nothing.
  for (USHORT i = 0; i < n && frames[i] != nullptr; ++i) lines.push_back(FrameText(frames[i]));
  return lines;
}

void ExitProcess(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  RestoreConsoleCodePage();
  // TerminateProcess rather than ExitProcess: the other threads may hold
  // locks that the libraries' detach code would wait for.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);
}

void RestrictLibrarySearch() {
  // Fails only on systems older than the program supports.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void InitConsoleStreams() {
  // The C runtime would write "\n" as "\r\n" and read "\r\n" as "\n"; the
  // streams carry the bytes unchanged, as on Linux.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // The program's texts are UTF-8; a console shows them as such only in
  // that code page.
  if (IsConsole(STD_OUTPUT_HANDLE) || IsConsole(STD_ERROR_HANDLE)) {
    UINT previous = ::GetConsoleOutputCP();
    if (previous != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
      g_console_output_cp = previous;
      std::atexit(RestoreConsoleCodePage);
    }
  }
}

bool StdoutIsConsole() { return IsConsole(STD_OUTPUT_HANDLE); }

bool EnableEscapeProcessing() {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(out, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace platform
