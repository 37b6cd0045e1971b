#include "platform/access.h"

// clang-format off
#include <windows.h>  // before <aclapi.h>, which needs its types
#include <aclapi.h>
// clang-format on

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/access_rules_win32.h"
#include "platform/extended_path_win32.h"
#include "platform/path_text.h"
#include "platform/system_error.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using win32::ExtendedPath;

struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
template <class T>
using LocalPtr = std::unique_ptr<T, LocalFreeDeleter>;

std::string AccessErrorText(const char* call, const fs::path& path, DWORD code) {
  return PathErrorText(call, PathText(path), static_cast<int>(code));
}

// Which file a path names, whatever it is called: the watched folder is
// configured by a path of its own, which need not be spelled as the walk
// below the program's folder meets it.
struct FileKey {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileKey&) const = default;
};

std::optional<FileKey> KeyOf(const fs::path& path) {
  win32::UniqueHandle handle(
      ::CreateFileW(ExtendedPath(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle.valid() || !::GetFileInformationByHandle(handle.get(), &info)) return std::nullopt;
  return FileKey{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Whether `inner` lies somewhere below `outer`.
bool LiesBelow(const fs::path& inner, const fs::path& outer) {
  const std::optional<FileKey> top = KeyOf(outer);
  if (!top) return false;
  std::error_code ec;
  fs::path above = fs::absolute(inner, ec).parent_path();
  for (int depth = 0; !ec && depth < 256 && above.has_relative_path(); ++depth) {
    if (KeyOf(above) == top) return true;
    fs::path next = above.parent_path();
    if (next == above) break;
    above = std::move(next);
  }
  return false;
}

// Gives `folder` its present rights as entries of its own, no longer
// inherited from above, so that a new access list of a folder above it
// leaves them as they are. One already cut off from above stays as it is.
Status KeepRights(const fs::path& folder) {
  const std::wstring path = ExtendedPath(folder);
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD rc = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, &acl, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) return Error{AccessErrorText("GetNamedSecurityInfo", folder, rc)};
  LocalPtr<void> owned(descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (::GetSecurityDescriptorControl(descriptor, &control, &revision) &&
      (control & SE_DACL_PROTECTED)) {
    return Status::Ok();
  }
  // Without an access list everyone may do everything there, and so they
  // still may.
  if (acl == nullptr) return Status::Ok();
  std::vector<BYTE> copy(reinterpret_cast<const BYTE*>(acl),
                         reinterpret_cast<const BYTE*>(acl) + acl->AclSize);
  PACL own = reinterpret_cast<PACL>(copy.data());
  for (DWORD i = 0; i < own->AceCount; ++i) {
    void* ace = nullptr;
    if (::GetAce(own, i, &ace)) static_cast<ACE_HEADER*>(ace)->AceFlags &= ~INHERITED_ACE;
  }
  rc = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, own, nullptr);
  if (rc != ERROR_SUCCESS) return Error{AccessErrorText("SetNamedSecurityInfo", folder, rc)};
  return Status::Ok();
}

}  // namespace

Status ProtectFolder(const fs::path& folder, const fs::path& keep) {
  auto trusted = win32::Trusted(/*with_this_account=*/false);
  if (!trusted.ok()) return Error{trusted.error()};
  // The watched folder may lie inside; those who drop files there keep
  // their rights, whether they were given there or above.
  std::optional<FileKey> kept;
  if (!keep.empty() && LiesBelow(keep, folder)) {
    if (Status kept_rights = KeepRights(keep); !kept_rights.ok()) return kept_rights;
    kept = KeyOf(keep);
  }

  auto full = win32::FullControlAcl({trusted->system.data(), trusted->administrators.data()});
  if (!full.ok()) return Error{full.error()};
  PACL acl = full.value();
  LocalPtr<ACL> owned_acl(acl);
  PSID administrators = trusted->administrators.data();
  std::wstring top = ExtendedPath(folder);
  DWORD rc = ::SetNamedSecurityInfoW(
      top.data(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      administrators, nullptr, acl, nullptr);
  if (rc != ERROR_SUCCESS) return Error{AccessErrorText("SetNamedSecurityInfo", folder, rc)};

  // Everything below gets the administrators as owner (an earlier owner
  // could give themselves rights again) and only the rights inherited from
  // the folder: an entry of its own, on a file planted before the
  // installation or given by hand, would survive otherwise.
  ACL inherited_only;
  ::InitializeAcl(&inherited_only, sizeof inherited_only, ACL_REVISION);
  std::string first_failure;
  auto failed = [&](const char* call, const fs::path& entry, DWORD code) {
    if (first_failure.empty()) first_failure = AccessErrorText(call, entry, code);
  };
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& entry = it->path();
    std::wstring path = ExtendedPath(entry);
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      it.disable_recursion_pending();
      continue;
    }
    if (kept && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        KeyOf(entry) == kept) {
      it.disable_recursion_pending();
      continue;
    }
    rc = ::SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                 administrators, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) failed("SetNamedSecurityInfo", entry, rc);
    // As its owner now, with the right to change its access list.
    rc = ::SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, &inherited_only, nullptr);
    if (rc != ERROR_SUCCESS) failed("SetNamedSecurityInfo", entry, rc);
  }
  if (ec && first_failure.empty()) first_failure = PathText(folder) + ": " + ec.message();
  if (!first_failure.empty()) return Error{first_failure};
  return Status::Ok();
}

Result<bool> OthersMayWrite(const fs::path& folder, bool trust_this_account) {
  auto trusted = win32::Trusted(trust_this_account);
  if (!trusted.ok()) return Error{trusted.error()};
  PSID owner = nullptr;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD rc = ::GetNamedSecurityInfoW(ExtendedPath(folder).c_str(), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                     nullptr, &acl, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) return Error{AccessErrorText("GetNamedSecurityInfo", folder, rc)};
  LocalPtr<void> owned(descriptor);
  return win32::OpeningFor(owner, acl, trusted.value(), win32::Reach::kFolder).has_value();
}

}  // namespace platform
