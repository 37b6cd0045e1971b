#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

using win32::UniqueHandle;
using win32::Widen;

// Appends `arg` so that CommandLineToArgvW (and the C runtime's parser, which
// follows the same rules) gives it back unchanged: quoted when it is empty or
// holds blanks or quotes; backslashes doubled only where they precede a quote.
void AppendArgument(std::wstring* line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line->append(arg);
    return;
  }
  line->push_back(L'"');
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line->append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line->append(backslashes * 2 + 1, L'\\');
    } else {
      line->append(backslashes, L'\\');
    }
    line->push_back(arg[i]);
  }
  line->push_back(L'"');
}

// The program's own name is parsed by other rules (no escapes, a quote ends
// it); a path cannot hold quotes, so quoting it whole is always right.
std::wstring CommandLine(const std::wstring& program, const std::vector<std::string>& args) {
  std::wstring line = L"\"" + program + L"\"";
  for (const auto& arg : args) {
    line.push_back(L' ');
    AppendArgument(&line, Widen(arg));
  }
  return line;
}

// A program named without a folder is searched on the PATH only. Windows'
// own search would look into the current folder first, where the watched
// files may lie.
Result<std::wstring> FindProgram(const std::filesystem::path& program) {
  if (program.has_parent_path()) {
    std::filesystem::path native = program;
    native.make_preferred();
    return native.native();
  }
  DWORD path_size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(path_size, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), path_size));
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::SearchPathW(path.c_str(), program.c_str(), L".exe",
                            static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (n == 0) {
      return Error{"fork/exec " + PathText(program) + ": " + SystemErrorText(LastSystemError())};
    }
    if (n < found.size()) {
      found.resize(n);
      return found;
    }
    found.resize(n);
  }
}

// An inheritable handle to the NUL device.
UniqueHandle OpenNul(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return UniqueHandle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The attribute list that limits what the child inherits to its three
// standard handles: handles made inheritable by other threads at the same
// moment (another child's pipe) must not leak into this child, or that
// pipe would stay open as long as this child runs.
class HandleList {
 public:
  Status Init(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.reset(new char[size]);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return Error{"InitializeProcThreadAttributeList: " + SystemErrorText(LastSystemError())};
    }
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                     count * sizeof(HANDLE), nullptr, nullptr)) {
      return Error{"UpdateProcThreadAttribute: " + SystemErrorText(LastSystemError())};
    }
    return Status::Ok();
  }
  ~HandleList() {
    if (list_) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The children that RunProcess calls are waiting for, by their process
// handles, which stay open while they are listed.
struct WaitedChildren {
  std::mutex mu;
  std::set<HANDLE> processes;
};

WaitedChildren& Waited() {
  static auto* waited = new WaitedChildren;  // never freed: used until the process ends
  return *waited;
}

}  // namespace

Result<ProcessResult> RunProcess(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const ProcessOptions& options) {
  auto application = FindProgram(program);
  if (!application.ok()) return Error{application.error()};
  std::wstring command_line =
      CommandLine(program.has_parent_path() ? application.value() : program.native(), args);

  UniqueHandle stdin_nul = OpenNul(GENERIC_READ);
  UniqueHandle stderr_nul = OpenNul(GENERIC_WRITE);
  if (!stdin_nul.valid() || !stderr_nul.valid()) {
    return Error{"open NUL: " + SystemErrorText(LastSystemError())};
  }

  UniqueHandle read_end, child_stdout;
  if (options.output == ProcessOptions::Output::kCapture) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, &inherit, 0)) {
      return Error{"pipe: " + SystemErrorText(LastSystemError())};
    }
    read_end.reset(read);
    child_stdout.reset(write);
    ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  } else {
    // Our own standard output, as an inheritable copy; without one (a
    // service has none) the child writes to NUL.
    HANDLE own = ::GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE copy = nullptr;
    if (own != nullptr && own != INVALID_HANDLE_VALUE &&
        ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                          DUPLICATE_SAME_ACCESS)) {
      child_stdout.reset(copy);
    } else {
      child_stdout = OpenNul(GENERIC_WRITE);
    }
  }

  HANDLE inherited[] = {stdin_nul.get(), child_stdout.get(), stderr_nul.get()};
  HandleList handle_list;
  if (Status ok = handle_list.Init(inherited, 3); !ok.ok()) return Error{ok.error()};

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = stdin_nul.get();
  startup.StartupInfo.hStdOutput = child_stdout.get();
  startup.StartupInfo.hStdError = stderr_nul.get();
  startup.lpAttributeList = handle_list.get();
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT;
  if (options.own_process_group) flags |= CREATE_NEW_PROCESS_GROUP;
  if (options.hidden_window) {
    // No console for console programs, no visible window for the others.
    flags |= CREATE_NO_WINDOW;
    startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
  }

  PROCESS_INFORMATION info{};
  {
    std::unique_lock listing(Waited().mu, std::defer_lock);
    if (options.wait) listing.lock();
    if (!::CreateProcessW(application.value().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          flags, nullptr, nullptr, &startup.StartupInfo, &info)) {
      return Error{"fork/exec " + PathText(program) + ": " + SystemErrorText(LastSystemError())};
    }
    if (options.wait) Waited().processes.insert(info.hProcess);
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  // Our copies of the child's ends: the pipe reports its end only once no
  // writer is left.
  child_stdout.reset();
  stdin_nul.reset();
  stderr_nul.reset();
  if (!options.wait) return ProcessResult{};

  std::string output;
  std::uint64_t dropped = 0;
  if (read_end.valid()) {
    char buffer[65536];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(read_end.get(), buffer, sizeof buffer, &n, nullptr) || n == 0) break;
      const std::size_t room = options.keep_output - std::min(options.keep_output, output.size());
      const std::size_t keep = std::min<std::size_t>(n, room);
      output.append(buffer, keep);
      dropped += n - keep;
    }
  }
  ::WaitForSingleObject(process.get(), INFINITE);
  {
    // Blocks for good once EndWaitedChildren has run: nothing of this
    // child's end reaches the caller.
    std::lock_guard listing(Waited().mu);
    Waited().processes.erase(process.get());
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  ProcessResult result;
  result.exit_code = static_cast<int>(code);
  result.output = std::move(output);
  result.output_dropped = dropped;
  return result;
}

void EndWaitedChildren() {
  // Never unlocked: the waiting calls stay where they are until the process ends.
  Waited().mu.lock();
  for (HANDLE process : Waited().processes) ::TerminateProcess(process, 1);
}

}  // namespace platform
