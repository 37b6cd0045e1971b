#include "platform/access_rules_win32.h"

// clang-format off
#include <windows.h>  // before <aclapi.h> and <sddl.h>, which need its types
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <cstddef>

#include "platform/system_error.h"
#include "platform/win32_common.h"

namespace platform::win32 {
namespace {

Result<Sid> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  Sid sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!::CreateWellKnownSid(type, nullptr, sid.data(), &size)) {
    return Error{"CreateWellKnownSid: " + SystemErrorText(LastSystemError())};
  }
  sid.resize(size);
  return sid;
}

Sid CopySid(PSID sid) {
  const auto* bytes = static_cast<const BYTE*>(sid);
  return Sid(bytes, bytes + ::GetLengthSid(sid));
}

// The service account of the system's installer, which owns the system's
// own folders (C:\Program Files among them).
constexpr wchar_t kTrustedInstaller[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The user of this process's token; empty when it cannot be read.
Sid ThisAccount() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  UniqueHandle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  return CopySid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

std::string AccountName(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  if (::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    std::wstring full = domain_size > 0 && domain[0] ? std::wstring(domain) + L"\\" + name : name;
    return Narrow(full);
  }
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  std::string result = Narrow(text);
  ::LocalFree(text);
  return result;
}

// Rights that let their holder put or change something in a folder, or hand
// themselves such rights. On a file the same bits mean writing and
// appending to it.
constexpr ACCESS_MASK kChangingRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_EA |
                                        FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

void FreeAcl(ACL* acl) { ::LocalFree(acl); }

// What an entry that allows gives, and to whom.
struct Allowing {
  ACCESS_MASK mask = 0;
  PSID sid = nullptr;  // null when the entry is too short for the account it names
};

// The entries that allow, in every layout: plain, with a condition or other
// data of an application after the account (callback), and with object
// types before it (object, callback object). Windows grants by a
// conditional entry whenever its condition holds, which depends on who asks.
// Nothing for any other kind of entry.
std::optional<Allowing> AllowingEntry(const ACE_HEADER* header) {
  const auto* bytes = reinterpret_cast<const BYTE*>(header);
  std::size_t sid_offset = 0;
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
      sid_offset = offsetof(ACCESS_ALLOWED_ACE, SidStart);
      break;
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
      if (header->AceSize < offsetof(ACCESS_ALLOWED_OBJECT_ACE, ObjectType)) return Allowing{};
      const auto* object = reinterpret_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(header);
      // Each type is there only when its flag says so.
      sid_offset = offsetof(ACCESS_ALLOWED_OBJECT_ACE, ObjectType);
      if (object->Flags & ACE_OBJECT_TYPE_PRESENT) sid_offset += sizeof(GUID);
      if (object->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) sid_offset += sizeof(GUID);
      break;
    }
    default:
      return std::nullopt;
  }
  Allowing allowing;
  allowing.mask = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->Mask;
  // The account's fixed part, then its whole length, within the entry.
  constexpr std::size_t kSidHead = 8;
  if (header->AceSize < sid_offset + kSidHead) return allowing;
  PSID sid = const_cast<BYTE*>(bytes + sid_offset);
  if (!::IsValidSid(sid) || header->AceSize < sid_offset + ::GetLengthSid(sid)) return allowing;
  allowing.sid = sid;
  return allowing;
}

}  // namespace

bool TrustedAccounts::Holds(PSID sid) const {
  for (const Sid* trusted : {&system, &administrators, &installer, &self}) {
    if (!trusted->empty() && ::EqualSid(sid, const_cast<BYTE*>(trusted->data()))) return true;
  }
  return false;
}

Result<TrustedAccounts> Trusted(bool with_this_account) {
  TrustedAccounts trusted;
  auto system = WellKnownSid(WinLocalSystemSid);
  if (!system.ok()) return Error{system.error()};
  auto administrators = WellKnownSid(WinBuiltinAdministratorsSid);
  if (!administrators.ok()) return Error{administrators.error()};
  trusted.system = std::move(system).value();
  trusted.administrators = std::move(administrators).value();
  PSID installer = nullptr;
  if (::ConvertStringSidToSidW(kTrustedInstaller, &installer)) {
    trusted.installer = CopySid(installer);
    ::LocalFree(installer);
  }
  if (with_this_account) trusted.self = ThisAccount();
  return trusted;
}

std::optional<Opening> OpeningFor(PSID owner, PACL acl, const TrustedAccounts& trusted,
                                  Reach reach) {
  if (owner != nullptr && !trusted.Holds(owner))
    return Opening{Opening::kOwner, AccountName(owner)};
  if (acl == nullptr) return Opening{Opening::kRight, "everyone (the folder has no access list)"};
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                             FILE_ALL_ACCESS};
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(acl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    const std::optional<Allowing> allowed = AllowingEntry(header);
    if (!allowed) continue;
    const bool inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
    // Entries only for what is created below do not apply to the folder.
    if (inherit_only && reach == Reach::kFolder) continue;
    ACCESS_MASK mask = allowed->mask;
    ::MapGenericMask(&mask, &mapping);
    if (!(mask & kChangingRights)) continue;
    PSID sid = allowed->sid;
    // Whom it allows cannot be read: anyone, as far as this check knows.
    if (sid == nullptr) return Opening{Opening::kRight, "an account that cannot be read"};
    if (trusted.Holds(sid)) continue;
    // What this program creates there is its own: "creator owner" becomes
    // this program's account on it.
    if (inherit_only && ::IsWellKnownSid(sid, WinCreatorOwnerSid)) continue;
    return Opening{Opening::kRight, AccountName(sid)};
  }
  return std::nullopt;
}

std::string OpeningText(const Opening& opening) {
  return (opening.kind == Opening::kOwner ? "belongs to " : "may be changed by ") + opening.account;
}

Result<PACL> FullControlAcl(const std::vector<BYTE*>& sids) {
  std::vector<EXPLICIT_ACCESS_W> entries(sids.size());
  for (std::size_t i = 0; i < sids.size(); ++i) {
    entries[i].grfAccessPermissions = FILE_ALL_ACCESS;
    entries[i].grfAccessMode = SET_ACCESS;
    entries[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    entries[i].Trustee.ptstrName = reinterpret_cast<LPWSTR>(sids[i]);
  }
  PACL acl = nullptr;
  if (DWORD rc =
          ::SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &acl);
      rc != ERROR_SUCCESS) {
    return Error{"SetEntriesInAcl: " + SystemErrorText(static_cast<int>(rc))};
  }
  return acl;
}

Result<std::unique_ptr<PrivateDescriptor>> MakePrivateDescriptor() {
  auto trusted = Trusted(/*with_this_account=*/true);
  if (!trusted.ok()) return Error{trusted.error()};
  BOOL administrator = FALSE;
  if (!::CheckTokenMembership(nullptr, trusted->administrators.data(), &administrator)) {
    administrator = FALSE;
  }
  std::vector<BYTE*> sids = {trusted->system.data(), trusted->administrators.data()};
  // The system account is an administrator too.
  if (!administrator && !trusted->self.empty()) sids.push_back(trusted->self.data());
  auto full = FullControlAcl(sids);
  if (!full.ok()) return Error{full.error()};
  PACL acl = full.value();
  auto made = std::make_unique<PrivateDescriptor>();
  made->acl = std::unique_ptr<ACL, void (*)(ACL*)>(acl, FreeAcl);
  if (administrator) made->owner = trusted->administrators;
  if (!::InitializeSecurityDescriptor(&made->descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&made->descriptor, TRUE, acl, FALSE) ||
      !::SetSecurityDescriptorControl(&made->descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) ||
      (!made->owner.empty() &&
       !::SetSecurityDescriptorOwner(&made->descriptor, made->owner.data(), FALSE))) {
    return Error{"security descriptor: " + SystemErrorText(LastSystemError())};
  }
  return made;
}

}  // namespace platform::win32
