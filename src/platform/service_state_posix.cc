#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/service_state.h"
#include "platform/system_error.h"

namespace platform {
namespace {

// The mark: a lock on a file in the working folder's ".tmp", which only the
// service's account may enter (0700), so that nobody else can take the
// lock and make a stopped service look alive. Closed on exec, so that a
// tool the service started does not keep it "running".
constexpr char kMarkFolder[] = ".tmp";
constexpr char kMarkFile[] = "service.lock";

class FileMark : public RunningMark {
 public:
  explicit FileMark(int fd) : fd_(fd) {}
  ~FileMark() override { ::close(fd_); }
  FileMark(const FileMark&) = delete;
  FileMark& operator=(const FileMark&) = delete;

 private:
  int fd_;
};

bool Lock(int fd, int how) {
  int rc;
  while ((rc = ::flock(fd, how)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

// The mark's folder, opened without following a link; an error when others
// own it or may write it, since whoever may put a file there could hold the
// lock.
// `*missing`: there is no such folder.
int OpenMarkFolder(const std::filesystem::path& working_folder, std::string* error, bool* missing) {
  const std::filesystem::path folder = working_folder / kMarkFolder;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  *missing = fd < 0 && errno == ENOENT;
  if (fd < 0) {
    *error = PathErrorText("open", folder.string(), errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_uid != 0 && st.st_uid != ::geteuid()) ||
      (st.st_mode & (S_IWGRP | S_IWOTH))) {
    *error = folder.string() + " may be written by other users, so its lock tells nothing";
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ServiceState QueryServiceState(std::string_view, const std::filesystem::path& working_folder) {
  ServiceState s;
  std::string error;
  bool missing = false;
  const int folder = OpenMarkFolder(working_folder, &error, &missing);
  if (missing) {
    s.state = "not running";  // no service ever ran here
    return s;
  }
  if (folder < 0) {
    s.error = error;
    s.state = "unknown";
    return s;
  }
  const int fd = ::openat(folder, kMarkFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const int open_errno = errno;
  ::close(folder);
  if (fd < 0) {
    if (open_errno == ENOENT) {
      s.state = "not running";
    } else {
      s.error =
          PathErrorText("open", (working_folder / kMarkFolder / kMarkFile).string(), open_errno);
      s.state = "unknown";
    }
    return s;
  }
  // A shared lock conflicts only with the service's exclusive one, so two
  // status commands at once do not see each other as the service.
  if (Lock(fd, LOCK_SH | LOCK_NB)) {
    s.state = "not running";
  } else if (errno == EWOULDBLOCK) {
    s.running = true;
    s.state = "running";
  } else {
    s.error = PathErrorText("flock", (working_folder / kMarkFolder / kMarkFile).string(), errno);
    s.state = "unknown";
  }
  ::close(fd);
  return s;
}

// Nothing to hold: the mark could not be made.
class NoMark : public RunningMark {};

std::unique_ptr<RunningMark> MarkServiceRunning(const std::filesystem::path& working_folder) {
  // Made as the ERP write tool's folder is, for this account alone.
  (void)::mkdir((working_folder / kMarkFolder).c_str(), 0700);
  std::string error;
  bool missing = false;
  const int folder = OpenMarkFolder(working_folder, &error, &missing);
  if (folder < 0) return std::make_unique<NoMark>();
  const int fd =
      ::openat(folder, kMarkFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  ::close(folder);
  if (fd < 0) return std::make_unique<NoMark>();
  if (!Lock(fd, LOCK_EX | LOCK_NB)) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    if (held) return nullptr;
    return std::make_unique<NoMark>();
  }
  return std::make_unique<FileMark>(fd);
}

std::int64_t CurrentProcessId() { return ::getpid(); }

}  // namespace platform
