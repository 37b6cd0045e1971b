/*
 * Puts bytes on the device with POSIX calls before reporting success. The writes of all entry
 * points go through WriteAll, which flushes the descriptor after the last byte. A new name also
 * needs its folder flushed: Open and WriteNewFile try this without reporting a failure, while
 * WriteFileDurably returns it as an error. The functions in the posix namespace offer the same
 * writing over a descriptor that the caller has already opened.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/durable_file.h"
#include "platform/held_fd_posix.h"
#include "platform/system_error.h"

namespace platform {
namespace {

constexpr mode_t kFileMode = 0644;

Status WriteAll(int fd, std::string_view bytes, const std::filesystem::path& file) {
  // A write may take fewer bytes than asked: if 4 of 10 are taken, the next round writes the
  // remaining 6. Empty input skips the loop but is still flushed.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A signal came before anything was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{PathErrorText("write", file.string(), errno)};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data and the file's new size; times need not wait for the device.
  if (::fdatasync(fd) != 0) return Error{PathErrorText("fdatasync", file.string(), errno)};
  return Status::Ok();
}

// A new entry of a folder is durable once the folder itself is flushed.
void SyncFolderOf(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  // A bare file name has an empty parent path, which stands for the current folder.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Owns the descriptor and closes it at destruction; copying is deleted so that it is not closed
// twice. The path serves the error texts.
class PosixDurableAppendFile final : public DurableAppendFile {
 public:
  PosixDurableAppendFile(int fd, std::filesystem::path file) : fd_(fd), file_(std::move(file)) {}
  ~PosixDurableAppendFile() override { ::close(fd_); }
  PosixDurableAppendFile(const PosixDurableAppendFile&) = delete;
  PosixDurableAppendFile& operator=(const PosixDurableAppendFile&) = delete;

  Status Append(std::string_view bytes) override { return WriteAll(fd_, bytes, file_); }

 private:
  int fd_;
  std::filesystem::path file_;
};

}  // namespace

namespace posix {

Status WriteDurably(int fd, std::string_view bytes, const std::filesystem::path& file) {
  return WriteAll(fd, bytes, file);
}

// The returned object takes over fd, so the caller must not close it afterwards.
std::unique_ptr<DurableAppendFile> DurableAppendFileOver(int fd, std::filesystem::path file) {
  return std::make_unique<PosixDurableAppendFile>(fd, std::move(file));
}

}  // namespace posix

Result<std::unique_ptr<DurableAppendFile>> DurableAppendFile::Open(
    const std::filesystem::path& file) {
  // Tried without O_CREAT first, which tells an existing file from a new one. If another process
  // creates it between the two calls, the second open simply opens that file.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // Only a new entry needs its folder flushed.
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode);
    if (fd >= 0) SyncFolderOf(file);
  }
  if (fd < 0) return Error{PathErrorText("open", file.string(), errno)};
  return std::unique_ptr<DurableAppendFile>(new PosixDurableAppendFile(fd, file));
}

Status WriteNewFile(const std::filesystem::path& file, std::string_view bytes, bool* exists,
                    unsigned mode) {
  if (exists) *exists = false;
  // O_EXCL makes the check for an existing name and the creation one step, so no other process can
  // slip in between.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    if (exists) *exists = errno == EEXIST;
    return Error{PathErrorText("open", file.string(), errno)};
  }
  Status written = WriteAll(fd, bytes, file);
  ::close(fd);
  if (written.ok()) SyncFolderOf(file);
  return written;
}

Status WriteFileDurably(const std::filesystem::path& file, std::string_view bytes, unsigned mode) {
  // For "a.json" this is "a.json.new" in the same folder, since a rename replaces the target
  // atomically only within one file system.
  std::filesystem::path temp = file;
  temp += ".new";
  // Left by a crash: never trusted, never appended to.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    return Error{PathErrorText("unlink", temp.string(), errno)};
  }
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  static_cast<mode_t>(mode));
  if (fd < 0) return Error{PathErrorText("open", temp.string(), errno)};
  Status written = WriteAll(fd, bytes, temp);
  // A failed close counts only when nothing failed before it, so the first error is the one
  // reported.
  if (::close(fd) != 0 && written.ok())
    written = Error{PathErrorText("close", temp.string(), errno)};
  // Renamed only after the flush; otherwise a power loss could leave the final name with
  // incomplete content.
  if (written.ok() && ::rename(temp.c_str(), file.c_str()) != 0) {
    written =
        Error{"rename " + temp.string() + " " + file.string() + ": " + SystemErrorText(errno)};
  }
  if (!written.ok()) {
    ::unlink(temp.c_str());
    return written;
  }
  // From here on the new content is already in place: an error means that the rename may not
  // outlast a power loss, not that the old file is still there.
  const std::filesystem::path folder = file.parent_path();
  const char* name = folder.empty() ? "." : folder.c_str();
  int dir = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Error{PathErrorText("open", name, errno)};
  const int rc = ::fsync(dir);
  // Saved because close may overwrite errno.
  const int err = errno;
  ::close(dir);
  if (rc != 0) return Error{PathErrorText("fsync", name, err)};
  return Status::Ok();
}

}  // namespace platform
