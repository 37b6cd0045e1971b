/*
 * Implements held folders and files on directory descriptors: once a folder is open, its entries
 * are reached by calls relative to its descriptor, so renaming or replacing the folder's path does
 * not redirect later work. HeldFolder::Open gives the first folder, whose methods then hand out
 * subfolders, files and a lock, each on a descriptor of its own. A link standing at the entry's
 * own name is refused or examined as a link, not followed. New and changed names last through a
 * power cut only after the folder is fsynced; some methods do that themselves, others leave it to
 * a later Sync.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/held_fd_posix.h"
#include "platform/held_folder.h"
#include "platform/path_text.h"
#include "platform/system_error.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kFileMode = 0644;

// The time becomes one count of nanoseconds: 5 s and 20 ns give 5000000020. The seconds are
// widened to 64 bits before the multiplication, which would overflow a 32-bit type.
FileIdentity IdentityFrom(const struct stat& st) {
  return FileIdentity{
      static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
      static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
      S_ISREG(st.st_mode)};
}

// Owns the descriptor and closes it on destruction, so copying is deleted: two owners would close
// the same number twice. The path serves error messages only.
class PosixHeldFile final : public HeldFile {
 public:
  PosixHeldFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixHeldFile() override { ::close(fd_); }
  PosixHeldFile(const PosixHeldFile&) = delete;
  PosixHeldFile& operator=(const PosixHeldFile&) = delete;

  // Reads from the file position and advances it. The count may be smaller than `room`, and 0
  // means the end; a read broken off by a signal before any byte arrived is simply repeated.
  Result<std::size_t> Read(char* into, std::size_t room) override {
    for (;;) {
      ssize_t n = ::read(fd_, into, room);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return Error{PathErrorText("read", path_.string(), errno)};
    }
  }
  // Asks the descriptor and not the path, so the answer is about the opened file even if its name
  // now belongs to another.
  Result<FileIdentity> Identity() const override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Error{PathErrorText("stat", path_.string(), errno)};
    return IdentityFrom(st);
  }
  // pread leaves the file position alone, so calls may be mixed with Read.
  Result<std::size_t> ReadAt(std::uint64_t offset, char* into, std::size_t room) override {
    for (;;) {
      ssize_t n = ::pread(fd_, into, room, static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return Error{PathErrorText("read", path_.string(), errno)};
    }
  }
  Result<ByteBuffer> ReadUpTo(std::size_t most) override {
    struct stat st {};
    // The size is only a hint for the buffer. A failed fstat or a reported size of 0 gives 0 and
    // is no error, because the filling below is bounded by `most` and not by this number.
    const std::size_t size =
        ::fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    ByteBuffer content = BufferFor(size, most);
    // Comes before the filling, since memory gets its pages when it is first touched.
    posix::AskForHugePages(content.data(), content.capacity());
    return FillUpTo(std::move(content), most);
  }

 private:
  int fd_;
  fs::path path_;
};

class PosixHeldFolder final : public HeldFolder {
 public:
  PosixHeldFolder(int fd, fs::path path) : HeldFolder(std::move(path)), fd_(fd) {}
  ~PosixHeldFolder() override { ::close(fd_); }
  PosixHeldFolder(const PosixHeldFolder&) = delete;
  PosixHeldFolder& operator=(const PosixHeldFolder&) = delete;

  // Makes the folder or accepts one that exists, then opens it and checks owner and mode on the
  // open descriptor. What was checked is thus the very folder returned, even if the name is
  // swapped in between.
  Result<std::unique_ptr<HeldFolder>> MakePrivate(const fs::path& name,
                                                  OnDevice when) const override {
    const std::string shown = PathOf(name).string();
    if (::mkdirat(fd_, name.c_str(), 0700) == 0) {
      // Made now: its name is on the device before anything goes into it,
      // or a power loss could take the folder with all it holds.
      if (when == OnDevice::kNow) {
        if (Status synced = Sync(); !synced.ok()) return Error{synced.error()};
      }
    } else if (errno != EEXIST) {
      return Error{PathErrorText("mkdir", shown, errno)};
    }
    // mkdirat reports EEXIST for a file or a link of that name too, so the flags here must turn
    // those away.
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // Saved because fstatat may overwrite errno. The second look only picks a clearer message;
      // the open has failed either way.
      const int err = errno;
      struct stat st {};
      if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return Error{shown + " is a link, which is not followed"};
        if (!S_ISDIR(st.st_mode)) return Error{shown + " is not a folder"};
      }
      return Error{PathErrorText("open", shown, err)};
    }
    // Takes over the descriptor before the checks, so that each early return below closes it.
    std::unique_ptr<HeldFolder> held(new PosixHeldFolder(fd, PathOf(name)));
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error{PathErrorText("stat", shown, errno)};
    // An owner can change the mode whenever he likes, so the mode check below means something only
    // for a folder of our own.
    if (st.st_uid != ::geteuid()) {
      return Error{shown + " belongs to another user (uid " + std::to_string(st.st_uid) + ")"};
    }
    // Only the write bits count: 0755 passes, 0775 is refused for its group bit.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return Error{shown + " may be written by other users"};
    return held;
  }

  // Unlike MakePrivate, this checks neither owner nor mode.
  Result<std::unique_ptr<HeldFolder>> OpenFolder(const fs::path& name) const override {
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Error{OpenFolderError(PathOf(name), errno)};
    return std::unique_ptr<HeldFolder>(new PosixHeldFolder(fd, PathOf(name)));
  }

  Result<std::vector<DirEntry>> List() const override {
    // Opens the folder anew because closedir closes the descriptor it was given, and because a
    // listing moves the read position, which a dup of fd_ would share.
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error{"cannot list " + PathText(path()) + ": " + SystemErrorText(errno)};
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      // close may change errno. The descriptor is still ours to close here, as a failed fdopendir
      // does not take it.
      const int err = errno;
      ::close(fd);
      return Error{"cannot list " + PathText(path()) + ": " + SystemErrorText(err)};
    }
    std::vector<DirEntry> entries;
    int err = 0;
    for (;;) {
      // readdir returns null both at the end and on failure, and only errno tells them apart, so
      // it must be cleared before each call.
      errno = 0;
      const struct dirent* entry = ::readdir(dir);
      if (!entry) {
        err = errno;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // A link is no folder here: it is never followed.
      bool is_dir = entry->d_type == DT_DIR;
      // Some file systems do not give the type with the entry. If the entry vanishes before the
      // extra look, it is still listed, as no folder.
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_dir =
            ::fstatat(fd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      fs::path native_name(entry->d_name);
      std::string text = PathText(native_name);
      entries.push_back(DirEntry{std::move(text), std::move(native_name), is_dir});
    }
    ::closedir(dir);
    // A listing that broke off gives an error, not the entries gathered so far.
    if (err != 0) return Error{"cannot list " + PathText(path()) + ": " + SystemErrorText(err)};
    SortByName(&entries);
    return entries;
  }

  // A link counts as itself, so one that points nowhere still exists.
  bool Exists(const fs::path& name) const override {
    struct stat st {};
    return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  // For a link this is the identity of the link, whose regular-file flag is false.
  Result<FileIdentity> IdentityOf(const fs::path& name) const override {
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Error{PathErrorText("stat", PathOf(name).string(), errno)};
    }
    return IdentityFrom(st);
  }

  Result<std::unique_ptr<HeldFile>> OpenFile(const fs::path& name) const override {
    // Without waiting: a named pipe would hold the open until someone
    // writes it.
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
      const int err = errno;
      // ELOOP is how O_NOFOLLOW reports a link at the last part of the name.
      if (err == ELOOP) return Error{PathOf(name).string() + " is a link, which is not followed"};
      return Error{PathErrorText("open", PathOf(name).string(), err)};
    }
    std::unique_ptr<HeldFile> file(new PosixHeldFile(fd, PathOf(name)));
    struct stat st {};
    // A read-only open succeeds on folders, pipes and many devices too, so the kind is checked on
    // the open descriptor; `file` closes it on the error return.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      return Error{PathOf(name).string() + " is not a plain file"};
    }
    return file;
  }

  Status TakeOver(const fs::path&) const override { return Status::Ok(); }

  // O_EXCL makes the check and the creation one step: an existing file is neither opened nor
  // changed.
  Status WriteNew(const fs::path& name, std::string_view bytes, bool* exists) const override {
    if (exists) *exists = false;
    const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                            kFileMode);
    if (fd < 0) {
      // Lets the caller tell a taken name from other failures, which leave it false.
      if (exists) *exists = errno == EEXIST;
      return Error{PathErrorText("open", PathOf(name).string(), errno)};
    }
    Status written = posix::WriteDurably(fd, bytes, PathOf(name));
    ::close(fd);
    // The folder is flushed only once the bytes are written; the result returned is that of the
    // writing alone.
    if (written.ok()) (void)Sync();
    return written;
  }

  // O_APPEND has the kernel put the bytes at the current end of the file. Nothing is flushed, so a
  // power cut may lose them.
  Status AppendUnsynced(const fs::path& name, std::string_view bytes) const override {
    const int fd =
        ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Error{PathErrorText("open", PathOf(name).string(), errno)};
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    const int err = errno;
    ::close(fd);
    if (n < 0) return Error{PathErrorText("write", PathOf(name).string(), err)};
    // If 60 of 100 bytes went in, this is an error, yet the 60 stay in the file.
    if (static_cast<std::size_t>(n) != bytes.size()) {
      return Error{"write " + PathOf(name).string() + ": short write"};
    }
    return Status::Ok();
  }

  // With neither O_EXCL nor O_TRUNC, a file that exists keeps its content and counts as success.
  Status CreateEmpty(const fs::path& name) const override {
    const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Error{PathErrorText("open", PathOf(name).string(), errno)};
    ::close(fd);
    return Status::Ok();
  }

  Result<std::unique_ptr<DurableAppendFile>> OpenAppend(const fs::path& name) const override {
    // Tried without O_CREAT first, so that ENOENT shows whether the entry is new.
    int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
      // Only a new entry needs its folder flushed.
      fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                    kFileMode);
      if (fd >= 0) (void)Sync();
    }
    if (fd < 0) {
      const int err = errno;
      if (err == ELOOP) return Error{PathOf(name).string() + " is a link, which is not followed"};
      return Error{PathErrorText("open", PathOf(name).string(), err)};
    }
    return posix::DurableAppendFileOver(fd, PathOf(name));
  }

  // The rename swaps the name in one step: others see the old file or the new one. It does not
  // flush the file's bytes, which the caller must have done before. An error from Sync comes after
  // the rename has taken place.
  Status Replace(const fs::path& from, const fs::path& to) const override {
    if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) {
      return Error{"rename " + PathOf(from).string() + " " + PathOf(to).string() + ": " +
                   SystemErrorText(errno)};
    }
    return Sync();
  }

  // A name that is already gone counts as success. The removal is not flushed here.
  Status Remove(const fs::path& name) const override {
    if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) {
      return Error{PathErrorText("remove", PathOf(name).string(), errno)};
    }
    return Status::Ok();
  }

  // Removes an empty folder only; one with entries is reported as an error.
  Status RemoveFolder(const fs::path& name) const override {
    if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return Error{PathErrorText("remove", PathOf(name).string(), errno)};
    }
    return Status::Ok();
  }

  // Flushes the folder's entries, not the contents of the files in it.
  Status Sync() const override {
    if (::fsync(fd_) != 0) return Error{PathErrorText("fsync", path().string(), errno)};
    return Status::Ok();
  }

  Result<std::unique_ptr<FolderLock>> TryLock() const override {
    // A description of its own (a lock is one per open description), and
    // without O_CLOEXEC on purpose: see folder_lock.h.
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) return Error{PathErrorText("open", path().string(), errno)};
    return posix::LockFolderOver(fd, path());
  }

  Status MoveTo(const fs::path& name, const HeldFolder& to, const fs::path& to_name,
                bool* in_use, OnDevice when) const override {
    if (in_use) *in_use = false;
    // The cast is unchecked: `to` must come from this same implementation.
    const auto& target = static_cast<const PosixHeldFolder&>(to);
    // The kernel refuses an existing target within the rename itself, which leaves no gap between
    // a check and the move.
    if (::renameat2(fd_, name.c_str(), target.fd_, to_name.c_str(), RENAME_NOREPLACE) != 0) {
      return Error{"rename " + PathOf(name).string() + " " + to.PathOf(to_name).string() + ": " +
                   SystemErrorText(errno)};
    }
    // The caller then owes a Sync to both folders.
    if (when == OnDevice::kWithNextSync) return Status::Ok();
    // The new name first: with only the old folder on the device a power cut
    // could lose the file from both.
    if (Status synced = target.Sync(); !synced.ok()) return synced;
    if (&target != this) return Sync();
    return Status::Ok();
  }

  // For a link, an open with both O_DIRECTORY and O_NOFOLLOW may report either code, so one
  // message covers both. Static, because HeldFolder::Open needs it before any folder exists.
  static std::string OpenFolderError(const fs::path& path, int err) {
    if (err == ELOOP || err == ENOTDIR) {
      return path.string() + " is a link or no folder, which is not followed";
    }
    return PathErrorText("open", path.string(), err);
  }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<HeldFolder>> HeldFolder::Open(const fs::path& path, Links links) {
  const fs::path name = path.empty() ? fs::path(".") : path;
  // O_NOFOLLOW guards the last part of the path only; links in the parts before it are followed in
  // both modes.
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC |
                                          (links == Links::kRefuse ? O_NOFOLLOW : 0));
  if (fd < 0) return Error{PosixHeldFolder::OpenFolderError(name, errno)};
  return std::unique_ptr<HeldFolder>(new PosixHeldFolder(fd, name));
}

}  // namespace platform
