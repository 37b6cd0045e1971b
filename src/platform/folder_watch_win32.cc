#include <atomic>
#include <deque>
#include <mutex>

#include "platform/folder_watch.h"
#include "platform/system_error.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

using win32::Narrow;
using win32::UniqueHandle;
using win32::Widen;

// Names, sizes, last-write times and attributes of the entries directly in
// the folder.
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES;

constexpr const char* kOverflowText = "folder watch: queue or buffer overflow, events were lost";

unsigned Ops(DWORD action) {
  switch (action) {
    case FILE_ACTION_ADDED:
    case FILE_ACTION_RENAMED_NEW_NAME:
      return FolderEvent::kCreate;
    case FILE_ACTION_REMOVED:
      return FolderEvent::kRemove;
    case FILE_ACTION_MODIFIED:
      return FolderEvent::kWrite;
    case FILE_ACTION_RENAMED_OLD_NAME:
      return FolderEvent::kRename;
    default:
      return 0;
  }
}

FolderNotice ErrorNotice(std::string text, bool overflow) {
  FolderNotice notice;
  notice.kind = FolderNotice::Kind::kError;
  notice.error = std::move(text);
  notice.overflow = overflow;
  return notice;
}

// ReadDirectoryChangesW on one folder, one overlapped read at a time. Next
// waits for the read's event together with an event that Close sets, so
// Close wakes it without closing a handle another thread is waiting on.
// The system keeps collecting changes between two reads of the same handle.
class DirectoryWatch : public FolderWatch {
 public:
  DirectoryWatch(UniqueHandle read_done, UniqueHandle wake)
      : read_done_(std::move(read_done)), wake_(std::move(wake)) {
    overlapped_.hEvent = read_done_.get();
  }

  ~DirectoryWatch() override {
    // The system writes into buffer_ and overlapped_ until a pending read
    // has ended; it must end before they go.
    if (pending_) {
      ::CancelIoEx(directory_.get(), &overlapped_);
      DWORD ignored = 0;
      ::GetOverlappedResult(directory_.get(), &overlapped_, &ignored, TRUE);
    }
  }

  Status Add(const std::string& folder) override {
    std::lock_guard lock(mu_);
    if (directory_.valid()) return Error{"already watching " + folder_};
    // Others may still rename and delete the folder and what is in it.
    UniqueHandle directory(
        ::CreateFileW(Widen(folder).c_str(), FILE_LIST_DIRECTORY,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!directory.valid()) return Error{SystemErrorText(LastSystemError())};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(directory.get(), &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return Error{SystemErrorText(ERROR_DIRECTORY)};
    }
    directory_ = std::move(directory);
    folder_ = CleanFolderPath(folder);
    // The first read starts the system's collecting; events from here on
    // are kept for Next.
    if (DWORD error = StartRead(); error != ERROR_SUCCESS) {
      directory_.reset();
      return Error{SystemErrorText(static_cast<int>(error))};
    }
    return Status::Ok();
  }

  FolderNotice Next() override {
    for (;;) {
      if (closed_.load() || ended_) return FolderNotice{};
      if (!pending_notices_.empty()) {
        FolderNotice notice = std::move(pending_notices_.front());
        pending_notices_.pop_front();
        return notice;
      }
      HANDLE waits[2] = {wake_.get(), read_done_.get()};
      // After the folder's removal no read is pending: only Close wakes us.
      DWORD count = removed_ ? 1 : 2;
      DWORD woke = ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
      if (woke == WAIT_OBJECT_0) return FolderNotice{};
      if (woke != WAIT_OBJECT_0 + 1) {
        return End("wait for folder changes: " + SystemErrorText(LastSystemError()));
      }
      Collect();
    }
  }

  Status Close() override {
    if (closed_.exchange(true)) return Status::Ok();
    if (!::SetEvent(wake_.get())) {
      return Error{"wake folder watch: " + SystemErrorText(LastSystemError())};
    }
    return Status::Ok();
  }

 private:
  // Starts the next read; gives the system's error code.
  DWORD StartRead() {
    ::ResetEvent(read_done_.get());
    if (!::ReadDirectoryChangesW(directory_.get(), buffer_, sizeof buffer_, FALSE, kNotifyFilter,
                                 nullptr, &overlapped_, nullptr)) {
      return ::GetLastError();
    }
    pending_ = true;
    return ERROR_SUCCESS;
  }

  // A failure of the handle ends the watch after one error.
  FolderNotice End(std::string error) {
    ended_ = true;
    return ErrorNotice(std::move(error), false);
  }

  // Takes the finished read apart into notices and starts the next read.
  void Collect() {
    std::string folder;
    {
      std::lock_guard lock(mu_);
      folder = folder_;
    }
    DWORD bytes = 0;
    BOOL ok = ::GetOverlappedResult(directory_.get(), &overlapped_, &bytes, FALSE);
    DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return;
    pending_ = false;

    if (error == ERROR_SUCCESS && bytes == 0) error = ERROR_NOTIFY_ENUM_DIR;
    if (error == ERROR_NOTIFY_ENUM_DIR) {
      // More changes than the buffer holds: the system dropped them all.
      pending_notices_.push_back(ErrorNotice(kOverflowText, true));
    } else if (error == ERROR_ACCESS_DENIED &&
               ::GetFileAttributesW(Widen(folder).c_str()) == INVALID_FILE_ATTRIBUTES) {
      // The watched folder itself was deleted or moved away.
      FolderNotice notice;
      notice.kind = FolderNotice::Kind::kEvent;
      notice.event.path = folder;
      notice.event.ops = FolderEvent::kRemove;
      pending_notices_.push_back(std::move(notice));
      removed_ = true;
      return;
    } else if (error != ERROR_SUCCESS && error != ERROR_OPERATION_ABORTED) {
      // ERROR_OPERATION_ABORTED: the thread that started the read (Add's)
      // has ended; the changes are still kept, so just read again.
      pending_notices_.push_back(
          End("read folder changes: " + SystemErrorText(static_cast<int>(error))));
      return;
    } else if (error == ERROR_SUCCESS) {
      Parse(folder, bytes);
    }
    if (DWORD restart = StartRead(); restart != ERROR_SUCCESS) {
      pending_notices_.push_back(
          End("read folder changes: " + SystemErrorText(static_cast<int>(restart))));
    }
  }

  void Parse(const std::string& folder, DWORD size) {
    DWORD at = 0;
    for (;;) {
      if (at + offsetof(FILE_NOTIFY_INFORMATION, FileName) > size) return;
      auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_ + at);
      unsigned ops = Ops(info->Action);
      if (ops != 0) {
        std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
        FolderNotice notice;
        notice.kind = FolderNotice::Kind::kEvent;
        notice.event.path = JoinEventPath(folder, Narrow(name));
        notice.event.ops = ops;
        pending_notices_.push_back(std::move(notice));
      }
      if (info->NextEntryOffset == 0) return;
      at += info->NextEntryOffset;
    }
  }

  UniqueHandle read_done_;
  UniqueHandle wake_;
  std::atomic<bool> closed_{false};

  std::mutex mu_;  // guards directory_ and folder_, which Add sets while Next may run
  UniqueHandle directory_;
  std::string folder_;

  // Used by the thread in Next only, once Add has started the first read.
  bool ended_ = false;
  bool removed_ = false;
  bool pending_ = false;
  std::deque<FolderNotice> pending_notices_;
  OVERLAPPED overlapped_{};
  alignas(DWORD) BYTE buffer_[64 * 1024];
};

}  // namespace

Result<std::unique_ptr<FolderWatch>> FolderWatch::New() {
  UniqueHandle read_done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle wake(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!read_done.valid() || !wake.valid()) {
    return Error{"CreateEvent: " + SystemErrorText(LastSystemError())};
  }
  return std::unique_ptr<FolderWatch>(new DirectoryWatch(std::move(read_done), std::move(wake)));
}

}  // namespace platform
