// Which owners and access lists leave a folder open to others, decided on
// descriptors written out here: wine keeps no access lists on files, so the
// decision is tested apart from the system's storage.

#include "platform/access_rules_win32.h"

#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <optional>
#include <string>
#include <vector>

namespace platform::win32 {
namespace {

// The account this program runs as, in the descriptors below.
constexpr wchar_t kSelf[] = L"S-1-5-21-1-2-3-1001";

Sid SidOf(const wchar_t* text) {
  PSID sid = nullptr;
  EXPECT_TRUE(::ConvertStringSidToSidW(text, &sid)) << ::GetLastError();
  const auto* bytes = static_cast<const BYTE*>(sid);
  Sid copy(bytes, bytes + ::GetLengthSid(sid));
  ::LocalFree(sid);
  return copy;
}

std::optional<Opening> Decide(const std::wstring& sddl, const TrustedAccounts& trusted,
                              Reach reach) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr))
      << ::GetLastError();
  PSID owner = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  PACL acl = nullptr;
  ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  ::GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
  auto opening = OpeningFor(owner, present ? acl : nullptr, trusted, reach);
  ::LocalFree(descriptor);
  return opening;
}

TEST(AccessRules, OwnersAndRightsThatOpenAFolderToOthers) {
  TrustedAccounts trusted;
  trusted.system = SidOf(L"SY");
  trusted.administrators = SidOf(L"BA");
  trusted.self = SidOf(kSelf);
  const std::wstring self = kSelf;
  const std::wstring closed = L"(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  struct Case {
    const char* name;
    std::wstring sddl;
    std::optional<Opening::Kind> folder, with_contents;
  };
  const std::optional<Opening::Kind> kNone;
  const Case cases[] = {
      {"system and administrators", L"O:BAD:P" + closed, kNone, kNone},
      {"this account owns it and has full control",
       L"O:" + self + L"D:P(A;OICI;FA;;;" + self + L")" + closed, kNone, kNone},
      {"everyone may read and list", L"O:BAD:P" + closed + L"(A;OICI;0x1200a9;;;WD)", kNone, kNone},
      {"owned by the users", L"O:BUD:P" + closed, Opening::kOwner, Opening::kOwner},
      // How wine shows a folder that belongs to another user of the host.
      {"owned by the anonymous account", L"O:AND:P" + closed, Opening::kOwner, Opening::kOwner},
      {"no access list at all", L"O:BA", Opening::kRight, Opening::kRight},
      {"users may add files", L"O:BAD:" + closed + L"(A;;0x2;;;BU)", Opening::kRight,
       Opening::kRight},
      {"users may add folders", L"O:BAD:" + closed + L"(A;;0x4;;;BU)", Opening::kRight,
       Opening::kRight},
      {"users may delete what is inside", L"O:BAD:" + closed + L"(A;;0x40;;;BU)", Opening::kRight,
       Opening::kRight},
      {"everyone may change the access list", L"O:BAD:" + closed + L"(A;;WD;;;WD)", Opening::kRight,
       Opening::kRight},
      {"everyone may take ownership", L"O:BAD:" + closed + L"(A;;WO;;;WD)", Opening::kRight,
       Opening::kRight},
      {"users may delete it", L"O:BAD:" + closed + L"(A;;SD;;;BU)", Opening::kRight,
       Opening::kRight},
      {"generic write, inherited", L"O:BAD:" + closed + L"(A;ID;GW;;;AU)", Opening::kRight,
       Opening::kRight},
      {"a denying entry", L"O:BAD:P(D;OICI;FA;;;BU)" + closed, kNone, kNone},
      // Reaches the lock and the journals created in the work area.
      {"users may change what is created inside", L"O:BAD:P" + closed + L"(A;OICIIO;FA;;;BU)",
       kNone, Opening::kRight},
      {"creator owner on what is created inside", L"O:BAD:P" + closed + L"(A;OICIIO;FA;;;CO)",
       kNone, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Reach reach : {Reach::kFolder, Reach::kFolderAndContents}) {
      const auto expected = reach == Reach::kFolder ? c.folder : c.with_contents;
      const auto opening = Decide(c.sddl, trusted, reach);
      ASSERT_EQ(opening.has_value(), expected.has_value())
          << (reach == Reach::kFolder ? "the folder" : "with its contents")
          << (opening ? ": " + OpeningText(*opening) : std::string());
      if (opening) EXPECT_EQ(opening->kind, *expected);
    }
  }
}

// An entry as the system stores it: header, rights, for the object forms
// their flags and types, the account, and for a callback the condition
// after it.
std::vector<BYTE> Entry(BYTE type, BYTE flags, ACCESS_MASK mask, const Sid& sid, DWORD object_flags,
                        std::size_t condition_size) {
  std::vector<BYTE> ace(sizeof(ACE_HEADER));
  auto append = [&ace](const void* data, std::size_t size) {
    const auto* bytes = static_cast<const BYTE*>(data);
    ace.insert(ace.end(), bytes, bytes + size);
  };
  append(&mask, sizeof mask);
  if (type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE) {
    append(&object_flags, sizeof object_flags);
    // A type of a directory object; meaningless on a file, which is the point.
    const GUID object_type = {
        0xbf967aba, 0x0de6, 0x11d0, {0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2}};
    if (object_flags & ACE_OBJECT_TYPE_PRESENT) append(&object_type, sizeof object_type);
    if (object_flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) append(&object_type, sizeof object_type);
  }
  append(sid.data(), sid.size());
  // A condition begins with "artx"; its content does not matter here.
  const char condition[] = "artx\x01\x02\x03";
  for (std::size_t i = 0; i < condition_size; ++i) ace.push_back(condition[i % 8]);
  while (ace.size() % 4) ace.push_back(0);
  auto* header = reinterpret_cast<ACE_HEADER*>(ace.data());
  header->AceType = type;
  header->AceFlags = flags;
  header->AceSize = static_cast<WORD>(ace.size());
  return ace;
}

// Allowing entries of every layout that let users write are found; the same
// for the administrators, or for reading only, are not. A wrong place of the
// account in an entry reads another account, or none.
TEST(AccessRules, EntriesThatAllowCountInEveryForm) {
  TrustedAccounts trusted;
  trusted.system = SidOf(L"SY");
  trusted.administrators = SidOf(L"BA");
  const Sid users = SidOf(L"BU");
  struct Form {
    const char* name;
    BYTE type;
    DWORD object_flags;
    std::size_t condition_size;
  };
  const Form forms[] = {
      {"plain", ACCESS_ALLOWED_ACE_TYPE, 0, 0},
      {"object, no types", ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, 0},
      {"object, its type", ACCESS_ALLOWED_OBJECT_ACE_TYPE, ACE_OBJECT_TYPE_PRESENT, 0},
      {"object, inherited type", ACCESS_ALLOWED_OBJECT_ACE_TYPE, ACE_INHERITED_OBJECT_TYPE_PRESENT,
       0},
      {"object, both types", ACCESS_ALLOWED_OBJECT_ACE_TYPE,
       ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT, 0},
      {"conditional", ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, 12},
      {"conditional object", ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE, ACE_OBJECT_TYPE_PRESENT, 12},
      {"conditional object, both types", ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE,
       ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT, 20},
  };
  struct Grant {
    const char* name;
    const Sid* sid;
    ACCESS_MASK mask;
    BYTE flags;
    bool folder_open, contents_open;
  };
  const Grant grants[] = {
      {"users may add files", &users, FILE_ADD_FILE, 0, true, true},
      {"users have full control", &users, FILE_ALL_ACCESS, OBJECT_INHERIT_ACE, true, true},
      {"users may change what is created inside", &users, FILE_ALL_ACCESS,
       OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE, false, true},
      {"users may read", &users, FILE_GENERIC_READ, 0, false, false},
      {"administrators have full control", &trusted.administrators, FILE_ALL_ACCESS, 0, false,
       false},
  };
  for (const Form& form : forms) {
    for (const Grant& grant : grants) {
      SCOPED_TRACE(std::string(form.name) + ": " + grant.name);
      const std::vector<BYTE> ace = Entry(form.type, grant.flags, grant.mask, *grant.sid,
                                          form.object_flags, form.condition_size);
      std::vector<BYTE> storage(sizeof(ACL) + ace.size() + 16);
      auto* acl = reinterpret_cast<PACL>(storage.data());
      ASSERT_TRUE(::InitializeAcl(acl, static_cast<DWORD>(storage.size()), ACL_REVISION_DS));
      ASSERT_TRUE(::AddAce(acl, ACL_REVISION_DS, MAXDWORD, const_cast<BYTE*>(ace.data()),
                           static_cast<DWORD>(ace.size())))
          << ::GetLastError();
      for (Reach reach : {Reach::kFolder, Reach::kFolderAndContents}) {
        const bool expected = reach == Reach::kFolder ? grant.folder_open : grant.contents_open;
        const auto opening = OpeningFor(nullptr, acl, trusted, reach);
        ASSERT_EQ(opening.has_value(), expected)
            << (reach == Reach::kFolder ? "the folder" : "with its contents")
            << (opening ? ": " + OpeningText(*opening) : std::string());
        if (opening) {
          EXPECT_EQ(opening->kind, Opening::kRight);
          EXPECT_NE(opening->account.find("Users"), std::string::npos) << opening->account;
        }
      }
    }
  }
}

// An entry too short for the account it names opens the folder: whom it
// allows is unknown.
TEST(AccessRules, AnAllowingEntryCutShortCountsAsOpen) {
  TrustedAccounts trusted;
  trusted.system = SidOf(L"SY");
  trusted.administrators = SidOf(L"BA");
  std::vector<BYTE> ace = Entry(ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, FILE_ADD_FILE, SidOf(L"BA"),
                                ACE_OBJECT_TYPE_PRESENT, 0);
  // The flags say a type follows; the entry ends inside the account after it.
  ace.resize(ace.size() - 8);
  reinterpret_cast<ACE_HEADER*>(ace.data())->AceSize = static_cast<WORD>(ace.size());
  std::vector<BYTE> storage(sizeof(ACL) + ace.size() + 16);
  auto* acl = reinterpret_cast<PACL>(storage.data());
  ASSERT_TRUE(::InitializeAcl(acl, static_cast<DWORD>(storage.size()), ACL_REVISION_DS));
  ASSERT_TRUE(::AddAce(acl, ACL_REVISION_DS, MAXDWORD, ace.data(), static_cast<DWORD>(ace.size())));
  const auto opening = OpeningFor(nullptr, acl, trusted, Reach::kFolder);
  ASSERT_TRUE(opening);
  EXPECT_EQ(opening->kind, Opening::kRight);
}

// Without this account among the trusted ones its own folder counts as open:
// the installation's check, where only the administrators may change what
// the service runs.
TEST(AccessRules, ThisAccountCountsOnlyWhereTrusted) {
  TrustedAccounts trusted;
  trusted.system = SidOf(L"SY");
  trusted.administrators = SidOf(L"BA");
  const std::wstring sddl = std::wstring(L"O:") + kSelf + L"D:P(A;OICI;FA;;;" + kSelf + L")";
  auto opening = Decide(sddl, trusted, Reach::kFolder);
  ASSERT_TRUE(opening);
  EXPECT_EQ(opening->kind, Opening::kOwner);
  trusted.self = SidOf(kSelf);
  EXPECT_FALSE(Decide(sddl, trusted, Reach::kFolder));
}

// What the work area is created with, read back as text.
TEST(AccessRules, APrivateDescriptorGrantsOnlyTheTrustedAndInheritsNothing) {
  auto made = MakePrivateDescriptor();
  ASSERT_TRUE(made.ok()) << made.error();
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(&made.value()->descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  auto trusted = Trusted(/*with_this_account=*/true);
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  ACL* acl = made.value()->acl.get();
  bool system = false, administrators = false;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(acl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_TRUE(trusted->Holds(&allowed->SidStart));
    system |= ::IsWellKnownSid(&allowed->SidStart, WinLocalSystemSid) != 0;
    administrators |= ::IsWellKnownSid(&allowed->SidStart, WinBuiltinAdministratorsSid) != 0;
  }
  EXPECT_TRUE(system);
  EXPECT_TRUE(administrators);
  EXPECT_FALSE(OpeningFor(nullptr, acl, trusted.value(), Reach::kFolderAndContents));
}

}  // namespace
}  // namespace platform::win32
