#include "platform/process.h"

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

int Spawn(pid_t* pid, const std::string& program, const std::vector<std::string>& argv,
          int stdout_fd, bool search_path, bool own_process_group) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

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

ProcessResult Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ProcessResult result;
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exited = false;
    result.exit_code = WTERMSIG(status);
  }
  return result;
}

}  // namespace

Result<ProcessResult> RunProcess(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const ProcessOptions& options) {
  const bool by_name = !program.has_parent_path();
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
    rc = Spawn(&pid, program.string(), argv, write_end.get(), by_name, options.own_process_group);
    if (rc == ENOEXEC && IsPortableExecutable(program)) {
      std::vector<std::string> mono_argv = {"mono"};
      mono_argv.insert(mono_argv.end(), argv.begin(), argv.end());
      rc = Spawn(&pid, "mono", mono_argv, write_end.get(), /*search_path=*/true,
                 options.own_process_group);
    }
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
  if (read_end.get() >= 0) {
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const auto got = static_cast<std::size_t>(n);
      const std::size_t room = options.keep_output - std::min(options.keep_output, output.size());
      const std::size_t keep = std::min(got, room);
      output.append(buffer, keep);
      dropped += got - keep;
    }
  }
  WaitForEnd(pid);
  {
    // Blocks for good once EndWaitedChildren has run: nothing of this
    // child's end reaches the caller.
    std::lock_guard listing(Waited().mu);
    Waited().pids.erase(pid);
  }
  ProcessResult result = Wait(pid);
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
