#include "platform/access.h"

// clang-format off
#include <windows.h>  // before <aclapi.h> and <sddl.h>, which need its types
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/path_text.h"
#include "platform/system_error.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
template <class T>
using LocalPtr = std::unique_ptr<T, LocalFreeDeleter>;

using Sid = std::vector<BYTE>;

Result<Sid> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  Sid sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!::CreateWellKnownSid(type, nullptr, sid.data(), &size)) {
    return Error{"CreateWellKnownSid: " + SystemErrorText(LastSystemError())};
  }
  sid.resize(size);
  return sid;
}

// The service account of the system's installer, which owns the system's
// own folders (C:\Program Files among them).
constexpr wchar_t kTrustedInstaller[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The accounts that may change the installation: they can act as the
// system account anyway.
struct Trusted {
  Sid system, administrators, installer, self;

  bool Holds(PSID sid) const {
    for (const Sid* trusted : {&system, &administrators, &installer, &self}) {
      if (!trusted->empty() && ::EqualSid(sid, const_cast<BYTE*>(trusted->data()))) return true;
    }
    return false;
  }
};

Result<Trusted> TrustedAccounts() {
  Trusted trusted;
  auto system = WellKnownSid(WinLocalSystemSid);
  if (!system.ok()) return Error{system.error()};
  auto administrators = WellKnownSid(WinBuiltinAdministratorsSid);
  if (!administrators.ok()) return Error{administrators.error()};
  trusted.system = std::move(system).value();
  trusted.administrators = std::move(administrators).value();
  PSID installer = nullptr;
  if (::ConvertStringSidToSidW(kTrustedInstaller, &installer)) {
    LocalPtr<void> owned(installer);
    const auto* bytes = static_cast<const BYTE*>(installer);
    trusted.installer.assign(bytes, bytes + ::GetLengthSid(installer));
  }
  return trusted;
}

// The user of this process's token; empty when it cannot be read.
Sid ThisAccount() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  Sid sid;
  if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const BYTE*>(user);
    sid.assign(bytes, bytes + ::GetLengthSid(user));
  }
  ::CloseHandle(token);
  return sid;
}

std::string AccessErrorText(const char* call, const fs::path& path, DWORD code) {
  return PathErrorText(call, PathText(path), static_cast<int>(code));
}

// Rights that let their holder put or change something in a folder, or hand
// themselves such rights.
constexpr ACCESS_MASK kChangingRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_EA |
                                        FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

}  // namespace

Status ProtectFolder(const fs::path& folder) {
  auto trusted = TrustedAccounts();
  if (!trusted.ok()) return Error{trusted.error()};
  EXPLICIT_ACCESS_W entries[2] = {};
  BYTE* sids[2] = {trusted->system.data(), trusted->administrators.data()};
  for (int i = 0; i < 2; ++i) {
    entries[i].grfAccessPermissions = FILE_ALL_ACCESS;
    entries[i].grfAccessMode = SET_ACCESS;
    entries[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entries[i].Trustee.ptstrName = reinterpret_cast<LPWSTR>(sids[i]);
  }
  PACL acl = nullptr;
  if (DWORD rc = ::SetEntriesInAclW(2, entries, nullptr, &acl); rc != ERROR_SUCCESS) {
    return Error{"SetEntriesInAcl: " + SystemErrorText(static_cast<int>(rc))};
  }
  LocalPtr<ACL> owned_acl(acl);
  PSID administrators = trusted->administrators.data();
  // The system hands the inheritable entries down to everything below, in
  // place of what it inherited before.
  DWORD rc = ::SetNamedSecurityInfoW(
      const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      administrators, nullptr, acl, nullptr);
  if (rc != ERROR_SUCCESS) return Error{AccessErrorText("SetNamedSecurityInfo", folder, rc)};

  // An earlier owner of an entry could otherwise give themselves rights again.
  std::string first_failure;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& entry = it->path();
    DWORD attributes = ::GetFileAttributesW(entry.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      it.disable_recursion_pending();
      continue;
    }
    rc = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(entry.c_str()), SE_FILE_OBJECT,
                                 OWNER_SECURITY_INFORMATION, administrators, nullptr, nullptr,
                                 nullptr);
    if (rc != ERROR_SUCCESS && first_failure.empty()) {
      first_failure = AccessErrorText("SetNamedSecurityInfo", entry, rc);
    }
  }
  if (ec && first_failure.empty()) first_failure = PathText(folder) + ": " + ec.message();
  if (!first_failure.empty()) return Error{first_failure};
  return Status::Ok();
}

Result<bool> OthersMayWrite(const fs::path& folder, bool trust_this_account) {
  auto trusted = TrustedAccounts();
  if (!trusted.ok()) return Error{trusted.error()};
  if (trust_this_account) trusted->self = ThisAccount();
  PSID owner = nullptr;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD rc = ::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                     nullptr, &acl, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) return Error{AccessErrorText("GetNamedSecurityInfo", folder, rc)};
  LocalPtr<void> owned(descriptor);
  // An owner may always change the access list.
  if (owner != nullptr && !trusted->Holds(owner)) return true;
  // No access list at all grants everyone everything.
  if (acl == nullptr) return true;
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                             FILE_ALL_ACCESS};
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(acl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // Entries only for what is created below do not apply to the folder.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (trusted->Holds(&allowed->SidStart)) continue;
    ACCESS_MASK mask = allowed->Mask;
    ::MapGenericMask(&mask, &mapping);
    if (mask & kChangingRights) return true;
  }
  return false;
}

}  // namespace platform
