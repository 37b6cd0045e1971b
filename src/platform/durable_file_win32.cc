/*
 * Puts bytes on the device with Windows calls before reporting success. WriteDurably, a full write
 * followed by FlushFileBuffers, is shared by the append object, WriteNewFile and WriteFileDurably.
 * The last of these writes a temporary file, closes it and then moves it over the target, in that
 * order. Handles are held by UniqueHandle, so the early returns need no closing of their own.
 */
#include "platform/durable_file.h"
#include "platform/extended_path_win32.h"
#include "platform/file_handle_win32.h"
#include "platform/path_text.h"
#include "platform/system_error.h"
#include "platform/win32_common.h"

namespace platform {

Status win32::WriteDurably(HANDLE handle, std::string_view bytes,
                           const std::filesystem::path& file) {
  if (Status written = win32::WriteAll(handle, bytes, file); !written.ok()) return written;
  // A completed write may still sit in the system's cache; this call is what forces it to the
  // device.
  if (!::FlushFileBuffers(handle)) {
    return Error{PathErrorText("flush", PathText(file), LastSystemError())};
  }
  return Status::Ok();
}

namespace {

using win32::UniqueHandle;
using win32::WriteDurably;

// Holds the handle for as long as the object lives; the path is kept for error texts.
class Win32DurableAppendFile : public DurableAppendFile {
 public:
  Win32DurableAppendFile(UniqueHandle handle, std::filesystem::path file)
      : handle_(std::move(handle)), file_(std::move(file)) {}

  Status Append(std::string_view bytes) override {
    return WriteDurably(handle_.get(), bytes, file_);
  }

 private:
  UniqueHandle handle_;
  std::filesystem::path file_;
};

}  // namespace

// Ownership of the handle moves into the returned object.
std::unique_ptr<DurableAppendFile> win32::DurableAppendFileOver(UniqueHandle handle,
                                                                std::filesystem::path name) {
  return std::make_unique<Win32DurableAppendFile>(std::move(handle), std::move(name));
}

Result<std::unique_ptr<DurableAppendFile>> DurableAppendFile::Open(
    const std::filesystem::path& file) {
  Result<UniqueHandle> handle = win32::OpenForAppend(file);
  if (!handle.ok()) return Error{handle.error()};
  return std::unique_ptr<DurableAppendFile>(
      new Win32DurableAppendFile(std::move(handle).value(), file));
}

// The mode has no meaning here: the folder's access list decides.
Status WriteNewFile(const std::filesystem::path& file, std::string_view bytes, bool* exists,
                    unsigned) {
  if (exists) *exists = false;
  // CREATE_NEW fails when the name is taken, and the share mode 0 keeps others from opening the
  // file while it is being written.
  UniqueHandle handle(::CreateFileW(win32::ExtendedPath(file).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) {
    // Read at once, before another call can replace the last error.
    DWORD error = ::GetLastError();
    if (exists) *exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return Error{PathErrorText("open", PathText(file), static_cast<int>(error))};
  }
  return WriteDurably(handle.get(), bytes, file);
}

Status WriteFileDurably(const std::filesystem::path& file, std::string_view bytes, unsigned) {
  std::filesystem::path temp = file;
  temp += ".new";
  {
    // CREATE_ALWAYS empties a temporary file left over from an earlier run. The surrounding block
    // closes the handle before the move, which would otherwise meet a sharing violation, as the
    // file is opened with share mode 0.
    UniqueHandle handle(::CreateFileW(win32::ExtendedPath(temp).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) {
      return Error{PathErrorText("open", PathText(temp), LastSystemError())};
    }
    if (Status written = WriteDurably(handle.get(), bytes, temp); !written.ok()) {
      // Closes the file first, because it cannot be deleted by name while this unshared handle is
      // open.
      handle = UniqueHandle();
      ::DeleteFileW(win32::ExtendedPath(temp).c_str());
      return written;
    }
  }
  // Reached only with flushed content, so the target never takes the name of a half-written file.
  // Write-through makes the call wait until the move itself is on the disk.
  if (!::MoveFileExW(win32::ExtendedPath(temp).c_str(), win32::ExtendedPath(file).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Kept before DeleteFileW, which may set another error.
    const int error = LastSystemError();
    ::DeleteFileW(win32::ExtendedPath(temp).c_str());
    return Error{"rename " + PathText(temp) + " " + PathText(file) + ": " + SystemErrorText(error)};
  }
  return Status::Ok();
}

}  // namespace platform
