#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/files.h"
#include "platform/held_fd_posix.h"
#include "platform/private_folder.h"
#include "platform/system_error.h"

namespace platform {
namespace {

class PosixAppendFile : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  ~PosixAppendFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixAppendFile(const PosixAppendFile&) = delete;
  PosixAppendFile& operator=(const PosixAppendFile&) = delete;

  Status Append(std::string_view bytes) override {
    if (fd_ < 0) return Error{"file already closed"};
    // One write, so that lines of writers side by side stay whole. A short
    // one (a device running full) goes on with the rest, whose failure names
    // the reason.
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error{"write: " + SystemErrorText(errno)};
      if (n == 0) return Error{"short write"};
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return Status::Ok();
  }

  Status Close() override {
    int fd = fd_;
    // Cleared before the close, so that neither a second Close nor the destructor closes the
    // number again, which by then may belong to another file. A second Close returns success.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return Error{"close: " + SystemErrorText(errno)};
    return Status::Ok();
  }

 private:
  int fd_;
};

}  // namespace

Status CreateDirectories(const std::filesystem::path& dir, unsigned mode) {
  if (dir.empty()) return Status::Ok();
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), mode) == 0) {
      // Made now: its name is on the device before anything goes into it,
      // or a power loss could take the folder with all it holds.
      if (Status synced = SyncFolder(partial.parent_path()); !synced.ok()) return synced;
    } else if (errno != EEXIST) {
      return Error{PathErrorText("mkdir", partial.string(), errno)};
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Error{PathErrorText("mkdir", dir.string(), errno)};
  if (!S_ISDIR(st.st_mode)) return Error{PathErrorText("mkdir", dir.string(), ENOTDIR)};
  return Status::Ok();
}

Status NarrowMode(const std::filesystem::path& path, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error{PathErrorText("stat", path.string(), errno)};
  const mode_t now = st.st_mode & 07777;
  if ((now & ~mode) == 0) return Status::Ok();
  if (::chmod(path.c_str(), now & mode) != 0) {
    return Error{PathErrorText("chmod", path.string(), errno)};
  }
  return Status::Ok();
}

Status WriteWholeFile(const std::filesystem::path& file, std::string_view bytes, unsigned mode) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Error{PathErrorText("open", file.string(), errno)};
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // Saved first, because close may change errno.
      int err = errno;
      ::close(fd);
      return Error{PathErrorText("write", file.string(), err)};
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return Error{PathErrorText("close", file.string(), errno)};
  return Status::Ok();
}

namespace {

// A file opened for reading, closed when it goes out of scope.
class ReadableFile {
 public:
  // Keeps a reference to `file`, so the path must outlive this object. The constructor cannot
  // return an error; it leaves fd_ at -1, and callers must ask OpenError before they read.
  ReadableFile(const std::filesystem::path& file, Links links) : file_(file) {
    // A file from a folder others may write is opened without waiting (a
    // named pipe would hold the open until someone writes it) and read only
    // when it is a plain file.
    const bool shared = links == Links::kRefuse;
    // O_NOFOLLOW guards only the last part of the path; links among its parent folders are still
    // followed. O_NONBLOCK makes no difference to reading a plain file.
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | (shared ? O_NOFOLLOW | O_NONBLOCK : 0));
    if (fd_ < 0) {
      open_errno_ = errno;
      return;
    }
    struct stat st {};
    // Checked on the open descriptor and not on the path, so what was examined is exactly what
    // will be read.
    if (shared && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd_);
      fd_ = -1;
      open_errno_ = EINVAL;
      not_regular_ = true;
      return;
    }
  }
  ~ReadableFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;

  // Why the file could not be opened; empty when it was.
  std::string OpenError() const {
    if (fd_ >= 0) return std::string();
    if (not_regular_) return file_.string() + " is not a plain file";
    return PathErrorText("open", file_.string(), open_errno_);
  }
  std::size_t Size() const {
    struct stat st {};
    // 0 stands for an unknown size as well as for an empty file, so it is only a hint for the
    // buffer.
    return ::fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  }
  // Up to `room` bytes into `into`; 0 at the end of the file.
  Result<std::size_t> Read(char* into, std::size_t room) const {
    for (;;) {
      ssize_t n = ::read(fd_, into, room);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return Error{PathErrorText("read", file_.string(), errno)};
    }
  }

 private:
  const std::filesystem::path& file_;
  int fd_ = -1;
  int open_errno_ = 0;
  bool not_regular_ = false;
};

}  // namespace

Result<std::string> ReadWholeFile(const std::filesystem::path& file, Links links) {
  ReadableFile in(file, links);
  if (std::string error = in.OpenError(); !error.empty()) return Error{std::move(error)};
  // Read straight into a buffer of the file's size (one more byte to see the
  // end at once); a file that grows meanwhile is read to its end all the same.
  std::size_t size = in.Size();
  // A file of 10 bytes gets a buffer of 11: the first read fills 10, and the second has room for 1
  // and returns 0. Size 0 starts with 65536, since some system files report 0 and still have
  // content.
  std::string content(size > 0 ? size + 1 : 65536, '\0');
  size = 0;
  for (;;) {
    // A read with no room would return 0 and pass for the end of the file, so a full buffer must
    // grow first.
    if (size == content.size()) content.resize(content.size() * 2);
    Result<std::size_t> n = in.Read(content.data() + size, content.size() - size);
    if (!n.ok()) return Error{n.error()};
    if (*n == 0) break;
    size += *n;
  }
  content.resize(size);
  return content;
}

// A buffer this big is backed by huge pages where the system offers them on
// request.
constexpr std::size_t kHugePageWorth = std::size_t{8} << 20;

void posix::AskForHugePages(char* begin, std::size_t size) {
#ifdef MADV_HUGEPAGE
  if (size < kHugePageWorth) return;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
  const auto last = (reinterpret_cast<std::uintptr_t>(begin) + size) / page * page;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)begin;
  (void)size;
#endif
}

Result<ByteBuffer> ReadWholeFileBytes(const std::filesystem::path& file, Links links) {
  ReadableFile in(file, links);
  if (std::string error = in.OpenError(); !error.empty()) return Error{std::move(error)};
  std::size_t size = in.Size();
  ByteBuffer content = ByteBuffer::WithCapacity(size > 0 ? size + 1 : 65536);
  posix::AskForHugePages(content.data(), content.capacity());
  size = 0;
  for (;;) {
    if (size == content.capacity()) content.Reserve(content.capacity() * 2);
    Result<std::size_t> n = in.Read(content.data() + size, content.capacity() - size);
    if (!n.ok()) return Error{n.error()};
    if (*n == 0) break;
    size += *n;
    content.SetSize(size);
  }
  return content;
}

Status ReadInPieces(const std::filesystem::path& file,
                    const std::function<void(std::string_view)>& take, Links links) {
  ReadableFile in(file, links);
  if (std::string error = in.OpenError(); !error.empty()) return Error{std::move(error)};
  std::string buffer(1 << 16, '\0');
  for (;;) {
    Result<std::size_t> n = in.Read(buffer.data(), buffer.size());
    if (!n.ok()) return Error{n.error()};
    if (*n == 0) break;
    // The view is valid only during the call, as the next read overwrites the buffer. An error
    // further on comes after earlier pieces have been handed out, and an empty file gives no
    // piece.
    take(std::string_view(buffer.data(), *n));
  }
  return Status::Ok();
}

Status RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Replaces `to` in one step, so others see either the old or the new file. It works only within
  // one file system.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Error{"rename " + from.string() + " " + to.string() + ": " + SystemErrorText(errno)};
  }
  return Status::Ok();
}

bool IsLink(const std::filesystem::path& path) {
  // lstat looks at the link itself, so a link whose target is missing still counts.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Status ReplaceSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  ::unlink(link.c_str());
  // symlink does not replace an existing name, hence the unlink before it. A failed unlink is not
  // reported there; if the name is still taken, it shows up here as EEXIST.
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    return Error{"symlink " + target.string() + " " + link.string() + ": " +
                 SystemErrorText(errno)};
  }
  return Status::Ok();
}

Result<std::unique_ptr<AppendFile>> AppendFile::Open(const std::filesystem::path& file,
                                                     unsigned mode) {
  // O_APPEND moves each write to the current end of the file, even when others append too.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return Error{PathErrorText("open", file.string(), errno)};
  return std::unique_ptr<AppendFile>(new PosixAppendFile(fd));
}

}  // namespace platform
