/*
 * Writes to open handles, opens files for appending and reads out which file a handle stands for.
 * WriteAll and IdentityOfHandle borrow the caller's handle and use the path for error texts only,
 * while OpenForAppend hands the new handle to its caller. A failed system call comes back as an
 * Error naming the step, the path and the system's reason.
 */
#include "platform/file_handle_win32.h"

#include "platform/extended_path_win32.h"
#include "platform/path_text.h"
#include "platform/system_error.h"

namespace platform::win32 {

Status WriteAll(HANDLE file, std::string_view bytes, const std::filesystem::path& name) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so longer input goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three calls.
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
      return Error{PathErrorText("write", PathText(name), LastSystemError())};
    }
    // Moves on by what was written, not by what was asked for, so a short write goes on with the
    // rest.
    bytes.remove_prefix(written);
  }
  return Status::Ok();
}

Result<UniqueHandle> OpenForAppend(const std::filesystem::path& file) {
  UniqueHandle handle(::CreateFileW(ExtendedPath(file).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                    kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
  if (!handle.valid()) return Error{PathErrorText("open", PathText(file), LastSystemError())};
  return handle;
}

Result<FileIdentity> IdentityOfHandle(HANDLE handle, const std::filesystem::path& name) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    return Error{PathErrorText("stat", PathText(name), LastSystemError())};
  }
  FileIdentity id;
  id.volume = info.dwVolumeSerialNumber;
  // The system gives the index in two halves of 32 bits: high 1 and low 2 make 0x100000002.
  id.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  id.modified_ns = static_cast<std::int64_t>(
      ((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
       info.ftLastWriteTime.dwLowDateTime) *
      100);
  // A device (COM1, NUL) or a pipe is no disk file; a folder or a reparse
  // point is none either.
  id.regular =
      ::GetFileType(handle) == FILE_TYPE_DISK &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  return id;
}

}  // namespace platform::win32
