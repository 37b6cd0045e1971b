#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/folder_watch.h"
#include "platform/system_error.h"

namespace platform {
namespace {

// The changes asked for: names, content and attributes of the entries
// directly in the folder, and the folder's own removal or move.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_DELETE |
                                     IN_MOVED_FROM | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                     IN_ONLYDIR;

unsigned Ops(std::uint32_t mask) {
  unsigned ops = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) ops |= FolderEvent::kCreate;
  if (mask & IN_MODIFY) ops |= FolderEvent::kWrite;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) ops |= FolderEvent::kRemove;
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) ops |= FolderEvent::kRename;
  if (mask & IN_ATTRIB) ops |= FolderEvent::kChmod;
  return ops;
}

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// inotify on one folder. Next polls the inotify descriptor together with an
// eventfd that Close signals, so that Close wakes it without closing a
// descriptor that another thread is still waiting on.
class InotifyWatch : public FolderWatch {
 public:
  InotifyWatch(int inotify_fd, int wake_fd) : inotify_(inotify_fd), wake_(wake_fd) {}

  Status Add(const std::string& folder) override {
    std::lock_guard lock(mu_);
    if (wd_ >= 0) return Error{"already watching " + folder_};
    int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), kWatchMask);
    if (wd < 0) return Error{SystemErrorText(errno)};
    wd_ = wd;
    folder_ = CleanFolderPath(folder);
    return Status::Ok();
  }

  FolderNotice Next() override {
    for (;;) {
      if (closed_.load() || ended_) return FolderNotice{};
      if (!pending_.empty()) {
        FolderNotice notice = std::move(pending_.front());
        pending_.pop_front();
        return notice;
      }
      struct pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return End("poll inotify: " + SystemErrorText(errno));
      }
      if (fds[1].revents != 0) return FolderNotice{};
      if (fds[0].revents == 0) continue;
      ssize_t n = ::read(inotify_.get(), buffer_, sizeof buffer_);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return End("read inotify: " + SystemErrorText(errno));
      }
      Parse(static_cast<std::size_t>(n));
    }
  }

  Status Close() override {
    if (closed_.exchange(true)) return Status::Ok();
    std::uint64_t one = 1;
    if (::write(wake_.get(), &one, sizeof one) < 0) {
      return Error{"wake folder watch: " + SystemErrorText(errno)};
    }
    return Status::Ok();
  }

 private:
  // A failure of the descriptor ends the watch after one error.
  FolderNotice End(std::string error) {
    ended_ = true;
    FolderNotice notice;
    notice.kind = FolderNotice::Kind::kError;
    notice.error = std::move(error);
    return notice;
  }

  void Parse(std::size_t size) {
    std::string folder;
    int wd;
    {
      std::lock_guard lock(mu_);
      folder = folder_;
      wd = wd_;
    }
    std::size_t at = 0;
    while (at + sizeof(inotify_event) <= size) {
      inotify_event header;
      std::memcpy(&header, buffer_ + at, sizeof header);
      const char* name_bytes = buffer_ + at + sizeof(inotify_event);
      at += sizeof(inotify_event) + header.len;

      FolderNotice notice;
      if (header.mask & IN_Q_OVERFLOW) {
        notice.kind = FolderNotice::Kind::kError;
        notice.overflow = true;
        notice.error = "folder watch: queue or buffer overflow, events were lost";
        pending_.push_back(std::move(notice));
        continue;
      }
      // Only the one folder is watched; IN_IGNORED follows its removal.
      if (header.wd != wd) continue;
      unsigned ops = Ops(header.mask);
      if (ops == 0) continue;
      // The name is padded with zero bytes up to `len`.
      std::string_view name(name_bytes, ::strnlen(name_bytes, header.len));
      notice.kind = FolderNotice::Kind::kEvent;
      notice.event.path = JoinEventPath(folder, name);
      notice.event.ops = ops;
      pending_.push_back(std::move(notice));
    }
  }

  Fd inotify_;
  Fd wake_;
  std::atomic<bool> closed_{false};

  std::mutex mu_;  // guards wd_ and folder_, which Add sets while Next may run
  int wd_ = -1;
  std::string folder_;

  // Used by the thread in Next only.
  bool ended_ = false;
  std::deque<FolderNotice> pending_;
  alignas(inotify_event) char buffer_[64 * 1024];
};

}  // namespace

Result<std::unique_ptr<FolderWatch>> FolderWatch::New() {
  int inotify_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd < 0) return Error{"inotify_init1: " + SystemErrorText(errno)};
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    int err = errno;
    ::close(inotify_fd);
    return Error{"eventfd: " + SystemErrorText(err)};
  }
  return std::unique_ptr<FolderWatch>(new InotifyWatch(inotify_fd, wake_fd));
}

}  // namespace platform
