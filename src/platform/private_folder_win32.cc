#include "platform/path_text.h"
#include "platform/private_folder.h"
#include "platform/system_error.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

using win32::UniqueHandle;

bool IsReparsePoint(const std::filesystem::path& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

// The folder inherits the watched folder's permissions; only a link or
// junction in its place is refused here.
Status MakePrivateFolder(const std::filesystem::path& folder) {
  if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return Error{PathErrorText("mkdir", PathText(folder), LastSystemError())};
  }
  if (IsReparsePoint(folder)) {
    return Error{PathText(folder) + " is a link or junction, which is not followed"};
  }
  DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Error{PathText(folder) + " is not a folder"};
  }
  return Status::Ok();
}

// MOVEFILE_WRITE_THROUGH returns only when the move is on the disk, folder
// records included, so there is nothing left to flush. A folder opened for
// writing to flush it would also need rights a service account may lack, and
// closing such a handle to the watched folder ends the folder watch's
// notifications under wine.
Status SyncFolder(const std::filesystem::path&) { return Status::Ok(); }

Status ReplaceDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Error{"rename " + PathText(from) + " " + PathText(to) + ": " +
                 SystemErrorText(LastSystemError())};
  }
  return Status::Ok();
}

Status MoveDurably(const std::filesystem::path& from, const std::filesystem::path& to,
                   bool* in_use) {
  if (in_use) *in_use = false;
  // Without MOVEFILE_REPLACE_EXISTING: an existing target is never replaced.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    DWORD error = ::GetLastError();
    if (in_use) *in_use = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    return Error{"rename " + PathText(from) + " " + PathText(to) + ": " +
                 SystemErrorText(static_cast<int>(error))};
  }
  // The write-through move is on the device, in both folders.
  return Status::Ok();
}

Result<FileIdentity> IdentityOf(const std::filesystem::path& path) {
  UniqueHandle handle(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return Error{PathErrorText("open", PathText(path), LastSystemError())};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) {
    return Error{PathErrorText("stat", PathText(path), LastSystemError())};
  }
  FileIdentity id;
  id.volume = info.dwVolumeSerialNumber;
  id.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  id.modified_ns = static_cast<std::int64_t>(
      ((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
       info.ftLastWriteTime.dwLowDateTime) *
      100);
  // A device (COM1, NUL) or a pipe is no disk file; a folder or a reparse
  // point is none either.
  id.regular =
      ::GetFileType(handle.get()) == FILE_TYPE_DISK &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  return id;
}

}  // namespace platform
