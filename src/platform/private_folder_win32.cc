// clang-format off
#include <windows.h>  // before <aclapi.h> and <winternl.h>, which need its types
#include <aclapi.h>
#include <winternl.h>
// clang-format on

#include <string>
#include <vector>

#include "platform/access_rules_win32.h"
#include "platform/extended_path_win32.h"
#include "platform/file_handle_win32.h"
#include "platform/path_text.h"
#include "platform/private_folder.h"
#include "platform/system_error.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using win32::ExtendedPath;
using win32::kShareAll;
using win32::UniqueHandle;

bool IsReparsePoint(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::string RenameErrorText(const fs::path& from, const fs::path& to, const std::string& why) {
  return "rename " + PathText(from) + " " + PathText(to) + ": " + why;
}

// The folder `folder` itself, never what a link or junction in its place
// leads to. The handle may add entries (what a move into it needs anyway)
// and flush them to the disk.
Result<UniqueHandle> OpenFolder(const fs::path& folder) {
  const std::wstring path = ExtendedPath(folder);
  UniqueHandle handle(::CreateFileW(
      path.c_str(), FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE | SYNCHRONIZE, kShareAll,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return Error{SystemErrorText(LastSystemError())};
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const bool known =
      ::GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof tag) != 0;
  // The handle's own attributes tell what was opened. wine follows a link
  // of the host's file system when it opens it, and tells one only by the
  // name.
  if (!known || IsReparsePoint(tag.FileAttributes) ||
      !(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      IsReparsePoint(::GetFileAttributesW(path.c_str()))) {
    return Error{PathText(folder) + " is a link or no folder, which is not followed"};
  }
  return handle;
}

}  // namespace

// Created with an access list of its own, for the system account, the
// administrators and this account only, so that the users of the watched
// folder can neither take the lock nor change a journal. One that exists
// already must be as safe, since whoever drops files may have made it first.
Status MakePrivateFolder(const fs::path& folder) {
  const std::wstring path = ExtendedPath(folder);
  auto descriptor = win32::MakePrivateDescriptor();
  if (!descriptor.ok()) return Error{descriptor.error()};
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor.value()->descriptor,
                                 FALSE};
  if (!::CreateDirectoryW(path.c_str(), &attributes) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return Error{PathErrorText("mkdir", PathText(folder), LastSystemError())};
  }
  const DWORD kind = ::GetFileAttributesW(path.c_str());
  if (IsReparsePoint(kind)) {
    return Error{PathText(folder) + " is a link or junction, which is not followed"};
  }
  if (kind == INVALID_FILE_ATTRIBUTES || !(kind & FILE_ATTRIBUTE_DIRECTORY)) {
    return Error{PathText(folder) + " is not a folder"};
  }
  auto trusted = win32::Trusted(/*with_this_account=*/true);
  if (!trusted.ok()) return Error{trusted.error()};
  PSID owner = nullptr;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR present = nullptr;
  DWORD rc = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                     nullptr, &acl, nullptr, &present);
  if (rc != ERROR_SUCCESS) {
    return Error{PathErrorText("GetNamedSecurityInfo", PathText(folder), static_cast<int>(rc))};
  }
  auto opening = win32::OpeningFor(owner, acl, trusted.value(), win32::Reach::kFolderAndContents);
  ::LocalFree(present);
  if (opening) return Error{PathText(folder) + " " + win32::OpeningText(*opening)};
  return Status::Ok();
}

// Each move below is written through and flushed, so there is no folder
// left to flush separately.
Status SyncFolder(const fs::path&) { return Status::Ok(); }

Status ReplaceDurably(const fs::path& from, const fs::path& to) {
  if (!::MoveFileExW(ExtendedPath(from).c_str(), ExtendedPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Error{RenameErrorText(from, to, SystemErrorText(LastSystemError()))};
  }
  return Status::Ok();
}

Status MoveDurably(const fs::path& from, const fs::path& to, bool* in_use) {
  if (in_use) *in_use = false;
  // The target's folder by a handle, and the file renamed relative to it:
  // a folder that others may replace (archive and failed lie in the watched
  // folder) cannot be swapped for a junction between the check and the
  // move.
  const fs::path folder = to.has_parent_path() ? to.parent_path() : fs::path(L".");
  auto opened_folder = OpenFolder(folder);
  if (!opened_folder.ok()) return Error{RenameErrorText(from, to, opened_folder.error())};
  UniqueHandle target_folder = std::move(opened_folder).value();
  // The file itself, as a rename by name would take it, also where it is a
  // link. Written through: the rename is committed to the disk before the
  // call returns, as with MOVEFILE_WRITE_THROUGH. Only the right to delete:
  // a writer that still holds the file without letting it be deleted is
  // told by a sharing violation.
  UniqueHandle file(::CreateFileW(ExtendedPath(from).c_str(), DELETE | SYNCHRONIZE, kShareAll,
                                  nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_WRITE_THROUGH, nullptr));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (in_use) *in_use = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    return Error{RenameErrorText(from, to, SystemErrorText(static_cast<int>(error)))};
  }
  // The new name as it stands, relative to the folder: the system reads no
  // device and cuts nothing from a name given this way.
  const std::wstring name = to.filename().native();
  std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFORMATION) + name.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  rename->ReplaceIfExists = FALSE;  // an existing target is never replaced
  rename->RootDirectory = target_folder.get();
  rename->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
  name.copy(rename->FileName, name.size());
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = ::NtSetInformationFile(
      file.get(), &io, rename, static_cast<ULONG>(buffer.size()), FileRenameInformation);
  if (status < 0) {
    return Error{RenameErrorText(
        from, to, SystemErrorText(static_cast<int>(::RtlNtStatusToDosError(status))))};
  }
  // The new entry on the disk, where the file system can flush a folder (a
  // share may not).
  if (!::FlushFileBuffers(target_folder.get())) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED &&
        error != ERROR_ACCESS_DENIED) {
      return Error{PathErrorText("flush", PathText(folder), static_cast<int>(error))};
    }
  }
  return Status::Ok();
}

Result<FileIdentity> IdentityOf(const fs::path& path) {
  UniqueHandle handle(::CreateFileW(
      ExtendedPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return Error{PathErrorText("open", PathText(path), LastSystemError())};
  return win32::IdentityOfHandle(handle.get(), path);
}

// A file that its writer holds is not moved at all (MoveDurably's in_use).
bool HeldOpenForWriting(const fs::path&) { return false; }

}  // namespace platform
