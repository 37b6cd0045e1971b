#include "platform/folder_lock.h"
#include "platform/path_text.h"
#include "platform/system_error.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

using win32::UniqueHandle;

constexpr wchar_t kLockFileName[] = L".lumeport.lock";

class Win32FolderLock : public FolderLock {
 public:
  explicit Win32FolderLock(UniqueHandle handle) : handle_(std::move(handle)) {}
  // Closing the handle gives up the lock.
  ~Win32FolderLock() override = default;

 private:
  UniqueHandle handle_;
};

}  // namespace

Result<std::unique_ptr<FolderLock>> FolderLock::TryTake(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kLockFileName;
  // Read access only: the file is never written, so watchers of the folder
  // see it only once, when it is created.
  UniqueHandle handle(::CreateFileW(file.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr));
  if (!handle.valid()) return Error{PathErrorText("open", PathText(file), LastSystemError())};
  OVERLAPPED at{};
  if (!::LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &at)) {
    DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      return std::unique_ptr<FolderLock>();
    }
    return Error{PathErrorText("lock", PathText(file), static_cast<int>(error))};
  }
  return std::unique_ptr<FolderLock>(new Win32FolderLock(std::move(handle)));
}

}  // namespace platform
