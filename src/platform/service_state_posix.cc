#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/service_state.h"
#include "platform/system_error.h"

namespace platform {
namespace {

// A lock of its own on the folder (not the importer's FolderLock): closed
// on exec, so that a tool the service started does not keep it "running".
class FolderMark : public RunningMark {
 public:
  explicit FolderMark(int fd) : fd_(fd) {}
  ~FolderMark() override { ::close(fd_); }
  FolderMark(const FolderMark&) = delete;
  FolderMark& operator=(const FolderMark&) = delete;

 private:
  int fd_;
};

int OpenFolder(const std::filesystem::path& folder) {
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool Lock(int fd, int how) {
  int rc;
  while ((rc = ::flock(fd, how)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

}  // namespace

ServiceState QueryServiceState(std::string_view, const std::filesystem::path& working_folder) {
  ServiceState s;
  const int fd = OpenFolder(working_folder);
  if (fd < 0) {
    s.error = PathErrorText("open", working_folder.string(), errno);
    s.state = "unknown";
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
    s.error = PathErrorText("flock", working_folder.string(), errno);
    s.state = "unknown";
  }
  ::close(fd);
  return s;
}

// Nothing to hold: the folder could not be opened or locked.
class NoMark : public RunningMark {};

std::unique_ptr<RunningMark> MarkServiceRunning(const std::filesystem::path& working_folder) {
  const int fd = OpenFolder(working_folder);
  if (fd < 0) return std::make_unique<NoMark>();
  if (!Lock(fd, LOCK_EX | LOCK_NB)) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    if (held) return nullptr;
    return std::make_unique<NoMark>();
  }
  return std::make_unique<FolderMark>(fd);
}

std::int64_t CurrentProcessId() { return ::getpid(); }

}  // namespace platform
