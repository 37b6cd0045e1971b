#pragma once
// What files_win32.cc and durable_file_win32.cc share about file handles: how
// a file is shared with other programs, writing every byte, and opening for
// appending. Included by no file outside src/platform/.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "platform/durable_file.h"
#include "platform/folder_lock.h"
#include "platform/private_folder.h"
#include "platform/win32_common.h"

namespace platform::win32 {

// Files are opened so that others may read, rename and delete them while we
// hold them, as POSIX allows: a log file stays readable in an editor, and a
// day's file can be zipped and removed while it is still open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Writes all of `bytes`; `name` is for the error text.
Status WriteAll(HANDLE file, std::string_view bytes, const std::filesystem::path& name);

// Opens `file` with append access only, created when missing: every write
// lands at the end, whoever else appends.
Result<UniqueHandle> OpenForAppend(const std::filesystem::path& file);

// Writes all of `bytes` and flushes them to the disk.
Status WriteDurably(HANDLE file, std::string_view bytes, const std::filesystem::path& name);

// The append file over `handle`, opened for appending elsewhere.
std::unique_ptr<DurableAppendFile> DurableAppendFileOver(UniqueHandle handle,
                                                         std::filesystem::path name);

// The folder lock held by the open lock file `handle` (folder_lock_win32.cc).
std::unique_ptr<FolderLock> FolderLockOver(UniqueHandle handle);

// What the open `handle` is; `name` is for the error text.
Result<FileIdentity> IdentityOfHandle(HANDLE handle, const std::filesystem::path& name);

}  // namespace platform::win32
