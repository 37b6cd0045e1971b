#include "platform/file_handle_win32.h"

#include "platform/extended_path_win32.h"
#include "platform/path_text.h"
#include "platform/system_error.h"

namespace platform::win32 {

Status WriteAll(HANDLE file, std::string_view bytes, const std::filesystem::path& name) {
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
      return Error{PathErrorText("write", PathText(name), LastSystemError())};
    }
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

}  // namespace platform::win32
