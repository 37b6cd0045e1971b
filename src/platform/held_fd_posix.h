#pragma once
// What held_folder_posix.cc shares with durable_file_posix.cc and
// folder_lock_posix.cc: durable writes and the folder lock on descriptors
// that were opened elsewhere. Included by no file outside src/platform/.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "platform/durable_file.h"
#include "platform/folder_lock.h"

namespace platform::posix {

// Writes all of `bytes` to `fd` and puts them on the device; `file` is for
// the error text.
Status WriteDurably(int fd, std::string_view bytes, const std::filesystem::path& file);

// The append file over `fd`, which it owns from now on.
std::unique_ptr<DurableAppendFile> DurableAppendFileOver(int fd, std::filesystem::path file);

// Asks for huge pages behind a buffer of `size` bytes where that is worth
// it: filling it then takes a few dozen page faults instead of one per 4 KB
// page, which cost more than reading the file. Only a hint.
void AskForHugePages(char* begin, std::size_t size);

// Locks the folder open as `fd` (owned from now on; closed on failure)
// without waiting; nullptr when another holder has it.
Result<std::unique_ptr<FolderLock>> LockFolderOver(int fd, const std::filesystem::path& folder);

}  // namespace platform::posix
