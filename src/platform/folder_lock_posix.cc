#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/folder_lock.h"
#include "platform/held_fd_posix.h"
#include "platform/system_error.h"

namespace platform {
namespace {

class PosixFolderLock : public FolderLock {
 public:
  explicit PosixFolderLock(int fd) : fd_(fd) {}
  // Closing the descriptor gives up the lock.
  ~PosixFolderLock() override { ::close(fd_); }
  PosixFolderLock(const PosixFolderLock&) = delete;
  PosixFolderLock& operator=(const PosixFolderLock&) = delete;

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<FolderLock>> FolderLock::TryTake(const std::filesystem::path& folder) {
  // Without O_CLOEXEC on purpose: see the header.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return Error{PathErrorText("open", folder.string(), errno)};
  return posix::LockFolderOver(fd, folder);
}

Result<std::unique_ptr<FolderLock>> posix::LockFolderOver(int fd,
                                                          const std::filesystem::path& folder) {
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unique_ptr<FolderLock>();
    return Error{PathErrorText("flock", folder.string(), err)};
  }
  return std::unique_ptr<FolderLock>(new PosixFolderLock(fd));
}

}  // namespace platform
