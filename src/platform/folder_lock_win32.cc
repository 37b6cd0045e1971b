#include "platform/extended_path_win32.h"
#include "platform/file_handle_win32.h"
#include "platform/folder_lock.h"
#include "platform/held_for_children_win32.h"
#include "platform/path_text.h"
#include "platform/system_error.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

using win32::UniqueHandle;

constexpr wchar_t kLockFileName[] = L".lumeport.lock";

class Win32FolderLock : public FolderLock {
 public:
  explicit Win32FolderLock(UniqueHandle handle) : handle_(std::move(handle)) {
    win32::HoldForChildren(handle_.get());
  }
  // Closing the handle gives up the lock, once no child holds it any more.
  ~Win32FolderLock() override { win32::StopHoldingForChildren(handle_.get()); }

 private:
  UniqueHandle handle_;
};

}  // namespace

std::unique_ptr<FolderLock> win32::FolderLockOver(UniqueHandle handle) {
  return std::make_unique<Win32FolderLock>(std::move(handle));
}

Result<std::unique_ptr<FolderLock>> FolderLock::TryTake(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kLockFileName;
  // The lock is the file opened without sharing: Windows gives up a byte
  // range lock when the process that took it ends, whatever its children
  // hold, but an open file stays open while any process holds a handle to
  // it. So the tools this process starts while it holds the lock inherit
  // the handle, and a tool left running by a killed program keeps the
  // folder locked until it has finished its row. Read access only: the file
  // is never written, so watchers of the folder see it only once.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle handle(::CreateFileW(win32::ExtendedPath(file).c_str(), GENERIC_READ, 0,
                                    &inheritable, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr));
  if (!handle.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return std::unique_ptr<FolderLock>();
    return Error{PathErrorText("open", PathText(file), static_cast<int>(error))};
  }
  return std::unique_ptr<FolderLock>(new Win32FolderLock(std::move(handle)));
}

}  // namespace platform
