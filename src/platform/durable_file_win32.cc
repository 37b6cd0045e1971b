#include "platform/durable_file.h"
#include "platform/path_text.h"
#include "platform/system_error.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

using win32::UniqueHandle;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Status WriteAll(HANDLE handle, std::string_view bytes, const std::filesystem::path& file) {
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return Error{PathErrorText("write", PathText(file), LastSystemError())};
    }
    bytes.remove_prefix(written);
  }
  if (!::FlushFileBuffers(handle)) {
    return Error{PathErrorText("flush", PathText(file), LastSystemError())};
  }
  return Status::Ok();
}

class Win32DurableAppendFile : public DurableAppendFile {
 public:
  Win32DurableAppendFile(UniqueHandle handle, std::filesystem::path file)
      : handle_(std::move(handle)), file_(std::move(file)) {}

  // Opened with append access only, every write lands at the end.
  Status Append(std::string_view bytes) override { return WriteAll(handle_.get(), bytes, file_); }

 private:
  UniqueHandle handle_;
  std::filesystem::path file_;
};

}  // namespace

Result<std::unique_ptr<DurableAppendFile>> DurableAppendFile::Open(
    const std::filesystem::path& file) {
  UniqueHandle handle(::CreateFileW(file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return Error{PathErrorText("open", PathText(file), LastSystemError())};
  return std::unique_ptr<DurableAppendFile>(new Win32DurableAppendFile(std::move(handle), file));
}

Status WriteNewFile(const std::filesystem::path& file, std::string_view bytes, bool* exists) {
  if (exists) *exists = false;
  UniqueHandle handle(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) {
    DWORD error = ::GetLastError();
    if (exists) *exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return Error{PathErrorText("open", PathText(file), static_cast<int>(error))};
  }
  return WriteAll(handle.get(), bytes, file);
}

}  // namespace platform
