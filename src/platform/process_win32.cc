#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/held_for_children_win32.h"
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

// What a child inherits: its three standard handles and those held for
// children, and nothing else. Handles made inheritable by other threads at
// the same moment (another child's pipe) must not leak into this child, or
// that pipe would stay open as long as this child runs.
class ChildHandles {
 public:
  Status Init(HANDLE input, HANDLE output, HANDLE error) {
    // The attribute list points into this vector until the child is made.
    handles_ = {input, output, error};
    for (HANDLE held : win32::HeldForChildren()) handles_.push_back(held);
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.reset(new char[size]);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return Error{"InitializeProcThreadAttributeList: " + SystemErrorText(LastSystemError())};
    }
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return Error{"UpdateProcThreadAttribute: " + SystemErrorText(LastSystemError())};
    }
    return Status::Ok();
  }
  ~ChildHandles() {
    if (list_) ::DeleteProcThreadAttributeList(list_);
  }
  // Start-up information that hands the child these handles.
  STARTUPINFOEXW StartupInfo() const {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles_[0];
    startup.StartupInfo.hStdOutput = handles_[1];
    startup.StartupInfo.hStdError = handles_[2];
    startup.lpAttributeList = list_;
    return startup;
  }

 private:
  std::vector<HANDLE> handles_;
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

// Appends what `pipe` gives until its end, keeping at most `keep` bytes of
// `*output` and counting the rest in `*dropped`.
void ReadToEnd(HANDLE pipe, std::size_t keep, std::string* output, std::uint64_t* dropped) {
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) || n == 0) break;
    const std::size_t room = keep - std::min(keep, output->size());
    const std::size_t kept = std::min<std::size_t>(n, room);
    output->append(buffer, kept);
    *dropped += n - kept;
  }
}

// Waits for the end of the listed child `process`. Blocks for good once
// EndWaitedChildren has run: nothing of the child's end reaches the caller.
ProcessResult WaitListed(HANDLE process) {
  const bool ended = ::WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0;
  const int wait_error = ended ? 0 : LastSystemError();
  {
    std::lock_guard listing(Waited().mu);
    Waited().processes.erase(process);
  }
  ProcessResult result;
  // No exit code was read: the child's end is unknown, never a 0.
  DWORD code = 0;
  if (!ended) {
    result.wait_error = "wait: " + SystemErrorText(wait_error);
  } else if (!::GetExitCodeProcess(process, &code)) {
    result.wait_error = "GetExitCodeProcess: " + SystemErrorText(LastSystemError());
  }
  result.exited = result.wait_error.empty();
  result.exit_code = static_cast<int>(code);
  return result;
}

class Win32PipedProcess : public PipedProcess {
 public:
  Win32PipedProcess(UniqueHandle process, UniqueHandle input, UniqueHandle output)
      : process_(std::move(process)), input_(std::move(input)), output_(std::move(output)) {}
  ~Win32PipedProcess() override {
    if (!waited_) Wait(0);
  }

  Status Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (!input_.valid()) return Error{"write: the input is closed"};
      DWORD n = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
      if (!::WriteFile(input_.get(), bytes.data(), chunk, &n, nullptr)) {
        return Error{"write: " + SystemErrorText(LastSystemError())};
      }
      bytes.remove_prefix(n);
    }
    return Status::Ok();
  }

  std::size_t Read(char* buffer, std::size_t size) override {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
    if (!::ReadFile(output_.get(), buffer, chunk, &n, nullptr)) return 0;
    return n;
  }

  void CloseInput() override { input_.reset(); }

  // Its output pipe ends with the process: the owner's ReadFile returns.
  void Kill() override { ::TerminateProcess(process_.get(), 1); }

  ProcessResult Wait(std::size_t keep_output) override {
    waited_ = true;
    CloseInput();
    std::string output;
    std::uint64_t dropped = 0;
    ReadToEnd(output_.get(), keep_output, &output, &dropped);
    output_.reset();
    ProcessResult result = WaitListed(process_.get());
    result.output = std::move(output);
    result.output_dropped = dropped;
    return result;
  }

 private:
  UniqueHandle process_;
  UniqueHandle input_;
  UniqueHandle output_;
  bool waited_ = false;
};

// A pipe whose `child_end` is inheritable and whose other end is not.
Status MakePipe(UniqueHandle* read_end, UniqueHandle* write_end, bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, &inherit, 0)) {
    return Error{"pipe: " + SystemErrorText(LastSystemError())};
  }
  read_end->reset(read);
  write_end->reset(write);
  ::SetHandleInformation(child_reads ? write : read, HANDLE_FLAG_INHERIT, 0);
  return Status::Ok();
}

}  // namespace

Result<std::unique_ptr<PipedProcess>> StartPipedProcess(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args) {
  auto application = FindProgram(program);
  if (!application.ok()) return Error{application.error()};
  std::wstring command_line =
      CommandLine(program.has_parent_path() ? application.value() : program.native(), args);

  UniqueHandle child_in, input, output, child_out;
  if (Status made = MakePipe(&child_in, &input, /*child_reads=*/true); !made.ok()) {
    return Error{made.error()};
  }
  if (Status made = MakePipe(&output, &child_out, /*child_reads=*/false); !made.ok()) {
    return Error{made.error()};
  }
  UniqueHandle stderr_nul = OpenNul(GENERIC_WRITE);
  if (!stderr_nul.valid()) return Error{"open NUL: " + SystemErrorText(LastSystemError())};

  ChildHandles handles;
  if (Status ok = handles.Init(child_in.get(), child_out.get(), stderr_nul.get()); !ok.ok()) {
    return Error{ok.error()};
  }
  STARTUPINFOEXW startup = handles.StartupInfo();
  startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW;

  PROCESS_INFORMATION info{};
  {
    std::lock_guard listing(Waited().mu);
    if (!::CreateProcessW(application.value().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          flags, nullptr, nullptr, &startup.StartupInfo, &info)) {
      return Error{"fork/exec " + PathText(program) + ": " + SystemErrorText(LastSystemError())};
    }
    Waited().processes.insert(info.hProcess);
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  std::unique_ptr<PipedProcess> child =
      std::make_unique<Win32PipedProcess>(std::move(process), std::move(input), std::move(output));
  return child;
}

Result<ProcessResult> RunProcess(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const ProcessOptions& options) {
  auto application = FindProgram(program);
  if (!application.ok()) return Error{application.error()};
  std::wstring command_line =
      CommandLine(program.has_parent_path() ? application.value() : program.native(), args);

  UniqueHandle stdin_nul = OpenNul(GENERIC_READ);
  // Named for its usual target; with error_to_console an inheritable copy of
  // our own standard error when there is one.
  UniqueHandle stderr_nul;
  if (options.error_to_console) {
    HANDLE own = ::GetStdHandle(STD_ERROR_HANDLE);
    HANDLE copy = nullptr;
    if (own != nullptr && own != INVALID_HANDLE_VALUE &&
        ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                          DUPLICATE_SAME_ACCESS)) {
      stderr_nul.reset(copy);
    }
  }
  if (!stderr_nul.valid()) stderr_nul = OpenNul(GENERIC_WRITE);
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

  ChildHandles handles;
  if (Status ok = handles.Init(stdin_nul.get(), child_stdout.get(), stderr_nul.get()); !ok.ok()) {
    return Error{ok.error()};
  }
  STARTUPINFOEXW startup = handles.StartupInfo();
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
  if (read_end.valid()) ReadToEnd(read_end.get(), options.keep_output, &output, &dropped);
  ProcessResult result = WaitListed(process.get());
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
