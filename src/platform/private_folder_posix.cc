#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/private_folder.h"
#include "platform/system_error.h"

namespace platform {

Status MakePrivateFolder(const std::filesystem::path& folder) {
  bool made = false;
  if (::mkdir(folder.c_str(), 0700) == 0) {
    made = true;
  } else if (errno != EEXIST) {
    return Error{PathErrorText("mkdir", folder.string(), errno)};
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    return Error{PathErrorText("stat", folder.string(), errno)};
  if (S_ISLNK(st.st_mode)) return Error{folder.string() + " is a link, which is not followed"};
  if (!S_ISDIR(st.st_mode)) return Error{folder.string() + " is not a folder"};
  if (st.st_uid != ::geteuid()) {
    return Error{folder.string() + " belongs to another user (uid " + std::to_string(st.st_uid) +
                 ")"};
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    return Error{folder.string() + " may be written by other users"};
  }
  // Made now: its name is on the device before anything goes into it.
  if (made) return SyncFolder(folder.parent_path());
  return Status::Ok();
}

Status SyncFolder(const std::filesystem::path& folder) {
  // The parent path of a bare file name is empty, which stands for the current folder.
  const char* name = folder.empty() ? "." : folder.c_str();
  int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error{PathErrorText("open", name, errno)};
  int rc = ::fsync(fd);
  // Kept before close, which may change errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return Error{PathErrorText("fsync", name, err)};
  return Status::Ok();
}

Status MoveDurably(const std::filesystem::path& from, const std::filesystem::path& to,
                   bool* in_use) {
  if (in_use) *in_use = false;
  // The target's folder by a handle opened without following a link: a
  // folder that others may replace (archive and failed lie in the watched
  // folder) cannot be swapped for a link between a check and the move.
  const std::filesystem::path folder = to.has_parent_path() ? to.parent_path() : ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    const int err = errno;
    return Error{"rename " + from.string() + " " + to.string() + ": " +
                 (err == ELOOP || err == ENOTDIR
                      ? folder.string() + " is a link or no folder, which is not followed"
                      : SystemErrorText(err))};
  }
  const std::string name = to.filename().string();
  // RENAME_NOREPLACE makes the kernel check for an existing target and rename in one step, so no
  // file can appear in between. An existing target gives EEXIST.
  if (::renameat2(AT_FDCWD, from.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    ::close(dir);
    return Error{"rename " + from.string() + " " + to.string() + ": " + SystemErrorText(err)};
  }
  // The new name first: with only the old folder on the device a power cut
  // could lose the file from both.
  const int synced = ::fsync(dir);
  const int sync_err = errno;
  ::close(dir);
  // An error from here on comes after the rename: the file already has its new name.
  if (synced != 0) return Error{PathErrorText("fsync", folder.string(), sync_err)};
  // Within one folder the flush above covers both names.
  if (from.parent_path() != to.parent_path()) return SyncFolder(from.parent_path());
  return Status::Ok();
}

Status ReplaceDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Error{"rename " + from.string() + " " + to.string() + ": " + SystemErrorText(errno)};
  }
  return SyncFolder(to.parent_path());
}

Result<FileIdentity> IdentityOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error{PathErrorText("stat", path.string(), errno)};
  // The time is in nanoseconds: 2 s and 5 ns give 2000000005.
  return FileIdentity{
      static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
      static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
      S_ISREG(st.st_mode)};
}

bool HeldOpenForWriting(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // A read lease is refused with EAGAIN while any descriptor of the file is
  // open for writing; one that is granted is given back at once.
  const bool held = ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0 && errno == EAGAIN;
  if (!held) (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::close(fd);
  return held;
}

}  // namespace platform
