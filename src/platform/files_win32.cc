#include "platform/extended_path_win32.h"
#include "platform/file_handle_win32.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/system_error.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

using win32::kShareAll;
using win32::UniqueHandle;
using win32::WriteAll;

class Win32AppendFile : public AppendFile {
 public:
  explicit Win32AppendFile(UniqueHandle file) : file_(std::move(file)) {}

  Status Append(std::string_view bytes) override {
    if (!file_.valid()) return Error{"file already closed"};
    DWORD written = 0;
    if (!::WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr)) {
      return Error{"write: " + SystemErrorText(LastSystemError())};
    }
    if (written != bytes.size()) return Error{"short write"};
    return Status::Ok();
  }

  Status Close() override {
    UniqueHandle file = std::move(file_);
    if (file.valid() && !::CloseHandle(file.release())) {
      return Error{"close: " + SystemErrorText(LastSystemError())};
    }
    return Status::Ok();
  }

 private:
  UniqueHandle file_;
};

bool IsFolder(const std::filesystem::path& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// Windows has no permission bits; new files and folders take the
// permissions of the folder they are created in.
Status CreateDirectories(const std::filesystem::path& dir, unsigned /*mode*/) {
  if (dir.empty()) return Status::Ok();
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // "C:" and "C:\" (and a share's root) exist or not; they cannot be made.
    if (!partial.has_relative_path()) continue;
    if (!::CreateDirectoryW(partial.c_str(), nullptr)) {
      DWORD error = ::GetLastError();
      if (error != ERROR_ALREADY_EXISTS && !(error == ERROR_ACCESS_DENIED && IsFolder(partial))) {
        return Error{PathErrorText("mkdir", PathText(partial), static_cast<int>(error))};
      }
    }
  }
  if (!IsFolder(dir)) {
    return Error{PathErrorText("mkdir", PathText(dir), static_cast<int>(ERROR_DIRECTORY))};
  }
  return Status::Ok();
}

Status NarrowMode(const std::filesystem::path& /*path*/, unsigned /*mode*/) {
  return Status::Ok();
}

Status WriteWholeFile(const std::filesystem::path& file, std::string_view bytes,
                      unsigned /*mode*/) {
  UniqueHandle handle(::CreateFileW(win32::ExtendedPath(file).c_str(), GENERIC_WRITE, kShareAll,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return Error{PathErrorText("open", PathText(file), LastSystemError())};
  if (Status written = WriteAll(handle.get(), bytes, file); !written.ok()) return written;
  if (!::CloseHandle(handle.release())) {
    return Error{PathErrorText("close", PathText(file), LastSystemError())};
  }
  return Status::Ok();
}

namespace {

// Opens `file` for reading; with Links::kRefuse a reparse point is opened
// itself (not what it leads to) and then refused.
Result<UniqueHandle> OpenForReading(const std::filesystem::path& file, Links links) {
  const DWORD flags =
      FILE_ATTRIBUTE_NORMAL | (links == Links::kRefuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  UniqueHandle handle(::CreateFileW(win32::ExtendedPath(file).c_str(), GENERIC_READ, kShareAll,
                                    nullptr, OPEN_EXISTING, flags, nullptr));
  if (!handle.valid()) return Error{PathErrorText("open", PathText(file), LastSystemError())};
  if (links == Links::kRefuse) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle.get(), &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return Error{"open " + PathText(file) + ": it is a link, which is not followed"};
    }
  }
  return handle;
}

}  // namespace

Result<std::string> ReadWholeFile(const std::filesystem::path& file, Links links) {
  auto opened = OpenForReading(file, links);
  if (!opened.ok()) return Error{opened.error()};
  UniqueHandle handle = std::move(opened).value();
  std::string content;
  // One allocation of the right size instead of doublings up to twice it.
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(handle.get(), &size) && size.QuadPart > 0) {
    content.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(handle.get(), buffer, sizeof buffer, &n, nullptr)) {
      return Error{PathErrorText("read", PathText(file), LastSystemError())};
    }
    if (n == 0) break;
    content.append(buffer, n);
  }
  return content;
}

Result<ByteBuffer> ReadWholeFileBytes(const std::filesystem::path& file, Links links) {
  auto opened = OpenForReading(file, links);
  if (!opened.ok()) return Error{opened.error()};
  UniqueHandle handle = std::move(opened).value();
  LARGE_INTEGER size{};
  const bool sized = ::GetFileSizeEx(handle.get(), &size) && size.QuadPart > 0;
  ByteBuffer content =
      ByteBuffer::WithCapacity(sized ? static_cast<std::size_t>(size.QuadPart) + 1 : 65536);
  for (;;) {
    if (content.size() == content.capacity()) content.Reserve(content.capacity() * 2);
    const std::size_t room = content.capacity() - content.size();
    DWORD n = 0;
    if (!::ReadFile(handle.get(), content.data() + content.size(),
                    static_cast<DWORD>(room < (1u << 30) ? room : (1u << 30)), &n, nullptr)) {
      return Error{PathErrorText("read", PathText(file), LastSystemError())};
    }
    if (n == 0) break;
    content.SetSize(content.size() + n);
  }
  return content;
}

Status ReadInPieces(const std::filesystem::path& file,
                    const std::function<void(std::string_view)>& take, Links links) {
  auto opened = OpenForReading(file, links);
  if (!opened.ok()) return Error{opened.error()};
  UniqueHandle handle = std::move(opened).value();
  std::string buffer(1 << 16, '\0');
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      return Error{PathErrorText("read", PathText(file), LastSystemError())};
    }
    if (n == 0) break;
    take(std::string_view(buffer.data(), n));
  }
  return Status::Ok();
}

Status RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(win32::ExtendedPath(from).c_str(), win32::ExtendedPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
    return Error{"rename " + PathText(from) + " " + PathText(to) + ": " +
                 SystemErrorText(LastSystemError())};
  }
  return Status::Ok();
}

bool IsLink(const std::filesystem::path& path) {
  DWORD attributes = ::GetFileAttributesW(win32::ExtendedPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

Status ReplaceSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  ::DeleteFileW(link.c_str());
  // Link targets are stored as written; Windows follows only backslashes.
  std::filesystem::path native_target = target;
  native_target.make_preferred();
  // Without administrator rights links can only be made in developer mode,
  // and only with this flag; systems before Windows 10 1703 reject the flag.
  if (::CreateSymbolicLinkW(link.c_str(), native_target.c_str(),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return Status::Ok();
  }
  DWORD error = ::GetLastError();
  if (error == ERROR_INVALID_PARAMETER &&
      ::CreateSymbolicLinkW(link.c_str(), native_target.c_str(), 0)) {
    return Status::Ok();
  }
  if (error == ERROR_INVALID_PARAMETER) error = ::GetLastError();
  return Error{"symlink " + PathText(target) + " " + PathText(link) + ": " +
               SystemErrorText(static_cast<int>(error))};
}

Result<std::unique_ptr<AppendFile>> AppendFile::Open(const std::filesystem::path& file,
                                                     unsigned /*mode*/) {
  Result<UniqueHandle> handle = win32::OpenForAppend(file);
  if (!handle.ok()) return Error{handle.error()};
  return std::unique_ptr<AppendFile>(new Win32AppendFile(std::move(handle).value()));
}

}  // namespace platform
