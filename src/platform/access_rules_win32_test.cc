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
