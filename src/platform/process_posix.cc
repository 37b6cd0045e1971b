#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/process.h"
#include "platform/system_error.h"

extern char** environ;

namespace platform {
namespace {

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Windows executables: the kernel refuses them with ENOEXEC; .NET images run
// under mono, as the Windows loader hands them to the CLR.
bool IsPortableExecutable(const std::filesystem::path& program) {
  std::ifstream in(program, std::ios::binary);
  char magic[2] = {};
  return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

// `stdin_fd` -1: the child's standard input is empty.
int Spawn(pid_t* pid, const std::string& program, const std::vector<std::string>& argv,
          int stdin_fd, int stdout_fd, bool search_path, bool own_process_group, bool keep_stderr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  if (!keep_stderr) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }

  // The child starts with default signal handling and an empty signal mask,
  // whatever the parent blocks for its own signal waiting.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_process_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  int rc = search_path ? posix_spawnp(pid, program.c_str(), &actions, &attr, raw.data(), environ)
                       : posix_spawn(pid, program.c_str(), &actions, &attr, raw.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// The children that RunProcess calls are waiting for. A child stays listed
// until it has been reaped, so its number cannot pass to another process
// while it is listed.
struct WaitedChildren {
  std::mutex mu;
  std::set<pid_t> pids;
};

WaitedChildren& Waited() {
  static auto* waited = new WaitedChildren;  // never freed: used until the process ends
  return *waited;
}

// Waits until `pid` has ended, without reaping it.
void WaitForEnd(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

// Starts `argv` (program first); a .NET image the kernel refuses is
// started through mono.
int SpawnProgram(pid_t* pid, const std::filesystem::path& program,
                 const std::vector<std::string>& argv, int stdin_fd, int stdout_fd,
                 bool own_process_group, bool keep_stderr = false) {
  const bool by_name = !program.has_parent_path();
  int rc = Spawn(pid, program.string(), argv, stdin_fd, stdout_fd, by_name, own_process_group,
                 keep_stderr);
  if (rc == ENOEXEC && IsPortableExecutable(program)) {
    std::vector<std::string> mono_argv = {"mono"};
    mono_argv.insert(mono_argv.end(), argv.begin(), argv.end());
    rc = Spawn(pid, "mono", mono_argv, stdin_fd, stdout_fd, /*search_path=*/true, own_process_group,
               keep_stderr);
  }
  return rc;
}

// Appends what `fd` gives until its end, keeping at most `keep` bytes of
// `*output` and counting the rest in `*dropped`.
void ReadToEnd(int fd, std::size_t keep, std::string* output, std::uint64_t* dropped) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const auto got = static_cast<std::size_t>(n);
    const std::size_t room = keep - std::min(keep, output->size());
    const std::size_t kept = std::min(got, room);
    output->append(buffer, kept);
    *dropped += got - kept;
  }
}

ProcessResult Wait(pid_t pid) {
  int status = 0;
  pid_t reaped = -1;
  while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  ProcessResult result;
  // No status was read: the child's end is unknown, never an exit code.
  if (reaped < 0) {
    result.exited = false;
    result.wait_error = "wait: " + SystemErrorText(errno);
    return result;
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exited = false;
    result.exit_code = WTERMSIG(status);
  }
  return result;
}

// Waits for the end of the listed child `pid` and reaps it. Blocks for good
// once EndWaitedChildren has run: nothing of the child's end reaches the
// caller.
ProcessResult WaitListed(pid_t pid) {
  WaitForEnd(pid);
  {
    std::lock_guard listing(Waited().mu);
    Waited().pids.erase(pid);
  }
  return Wait(pid);
}

class PosixPipedProcess : public PipedProcess {
 public:
  PosixPipedProcess(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
  ~PosixPipedProcess() override {
    if (!waited_) Wait(0);
  }

  Status Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (input_.get() < 0) return Error{"write: the input is closed"};
      ssize_t n = ::write(input_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error{"write: " + SystemErrorText(errno)};
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return Status::Ok();
  }

  std::size_t Read(char* buffer, std::size_t size) override {
    for (;;) {
      ssize_t n = ::read(output_.get(), buffer, size);
      if (n < 0 && errno == EINTR) continue;
      return n < 0 ? 0 : static_cast<std::size_t>(n);
    }
  }

  void CloseInput() override { input_.reset(); }

  // While the child is listed it has not been reaped, so its number is
  // still its own; Wait takes it off the list under the same lock before
  // it reaps it.
  void Kill() override {
    std::lock_guard listing(Waited().mu);
    if (Waited().pids.count(pid_)) ::kill(pid_, SIGKILL);
  }

  ProcessResult Wait(std::size_t keep_output) override {
    waited_ = true;
    CloseInput();
    std::string output;
    std::uint64_t dropped = 0;
    ReadToEnd(output_.get(), keep_output, &output, &dropped);
    output_.reset();
    ProcessResult result = WaitListed(pid_);
    result.output = std::move(output);
    result.output_dropped = dropped;
    return result;
  }

 private:
  pid_t pid_;
  Fd input_;
  Fd output_;
  bool waited_ = false;
};

// Before the first child starts. A write to a pipe whose reader is gone
// must fail with EPIPE, not end this process. And a SIGCHLD that the parent
// left ignored would have the kernel reap every child at its end, so that
// no wait could ever read an exit code: it is set back to its default.
void PrepareForChildren() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGCHLD, SIG_DFL);
  });
}

}  // namespace

Result<std::unique_ptr<PipedProcess>> StartPipedProcess(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args) {
  PrepareForChildren();
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return Error{"pipe: " + SystemErrorText(errno)};
  Fd child_in(in[0]), input(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return Error{"pipe: " + SystemErrorText(errno)};
  Fd output(out[0]), child_out(out[1]);

  pid_t pid = 0;
  int rc = 0;
  {
    std::lock_guard listing(Waited().mu);
    rc = SpawnProgram(&pid, program, argv, child_in.get(), child_out.get(),
                      /*own_process_group=*/true);
    if (rc == 0) Waited().pids.insert(pid);
  }
  if (rc != 0) return Error{"fork/exec " + program.string() + ": " + SystemErrorText(rc)};
  std::unique_ptr<PipedProcess> child =
      std::make_unique<PosixPipedProcess>(pid, input.release(), output.release());
  return child;
}

Result<ProcessResult> RunProcess(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const ProcessOptions& options) {
  PrepareForChildren();
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), args.begin(), args.end());

  Fd read_end, write_end;
  if (options.output == ProcessOptions::Output::kCapture) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error{"pipe: " + SystemErrorText(errno)};
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }

  pid_t pid = 0;
  int rc = 0;
  {
    std::unique_lock listing(Waited().mu, std::defer_lock);
    if (options.wait) listing.lock();
    rc = SpawnProgram(&pid, program, argv, /*stdin_fd=*/-1, write_end.get(),
                      options.own_process_group, options.error_to_console);
    if (rc == 0 && options.wait) Waited().pids.insert(pid);
  }
  if (rc != 0) return Error{"fork/exec " + program.string() + ": " + SystemErrorText(rc)};
  write_end.reset();
  if (!options.wait) {
    // Nobody waits for the child; reap it in the background.
    std::thread([pid] { Wait(pid); }).detach();
    return ProcessResult{};
  }

  std::string output;
  std::uint64_t dropped = 0;
  if (read_end.get() >= 0) ReadToEnd(read_end.get(), options.keep_output, &output, &dropped);
  ProcessResult result = WaitListed(pid);
  result.output = std::move(output);
  result.output_dropped = dropped;
  return result;
}

void EndWaitedChildren() {
  // Never unlocked: the waiting calls stay where they are until the process ends.
  Waited().mu.lock();
  for (pid_t pid : Waited().pids) ::kill(pid, SIGKILL);
}

}  // namespace platform
