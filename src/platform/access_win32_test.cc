// The access list that the installation gives its folder, read back from the
// system, and the check that the service makes at every start.

#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <random>
#include <string>

#include "platform/access.h"
#include "platform/files.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Each test works on its own folder in the temporary directory, which already holds a subfolder
// and a file before ProtectFolder is called. The random number in the name keeps runs from meeting
// in one folder.
class AccessTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("lumeport-access-" + std::to_string(std::random_device{}()));
    // Made before the protection, so that the tests see whether ProtectFolder also covers a folder
    // that was already there.
    ASSERT_TRUE(CreateDirectories(dir_ / ".tmp", 0700).ok());
    ASSERT_TRUE(WriteWholeFile(dir_ / "config.json", "{}", 0600).ok());
  }
  void TearDown() override {
    // The overload with an error code does not report a failed removal by throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Adds an entry that lets the local group Users write.
  void GrantUsersWrite(const fs::path& path) {
    // Large enough for any SID, so the size need not be asked for first. The entry below points
    // into this buffer.
    BYTE users[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof users;
    ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size));
    PACL old_acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The list returned in old_acl lies inside the descriptor: it is not freed by itself, and the
    // descriptor must live until SetEntriesInAclW has read it.
    ASSERT_EQ(::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, &old_acl, nullptr, &descriptor),
              ERROR_SUCCESS);
    EXPLICIT_ACCESS_W entry = {};
    entry.grfAccessPermissions = FILE_GENERIC_WRITE;
    entry.grfAccessMode = GRANT_ACCESS;
    // The entry holds for this one path and is not passed on to its children.
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // With TRUSTEE_IS_SID this field carries a pointer to a SID instead of a name, hence the cast.
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(users);
    PACL acl = nullptr;
    // Merges into a newly allocated list and keeps the old entries, so the right for Users is the
    // one thing that changes.
    ASSERT_EQ(::SetEntriesInAclW(1, &entry, old_acl, &acl), ERROR_SUCCESS);
    ASSERT_EQ(::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr),
              ERROR_SUCCESS);
    ::LocalFree(acl);
    ::LocalFree(descriptor);
  }

  // Whether this system keeps an access list set on a folder (wine turns one
  // into the mode of the host's file and reads back entries made from it).
  bool KeepsAccessLists() {
    const fs::path probe = dir_ / "probe";
    fs::create_directories(probe);
    // A list with a header and no entries, which grants nobody anything; a null list would grant
    // everybody everything. The result of setting it is not looked at, because reading it back
    // decides.
    ACL empty;
    ::InitializeAcl(&empty, sizeof empty, ACL_REVISION);
    ::SetNamedSecurityInfoW(const_cast<wchar_t*>(probe.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &empty, nullptr);
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Kept means that the list comes back present and still with zero entries. A system that makes
    // up entries from a file mode returns a count above zero, which gives false.
    bool kept =
        ::GetNamedSecurityInfoW(probe.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &acl, nullptr, &descriptor) == ERROR_SUCCESS &&
        acl != nullptr && acl->AceCount == 0;
    ::LocalFree(descriptor);
    std::error_code ec;
    fs::remove(probe, ec);
    return kept;
  }

  fs::path dir_;
};

TEST_F(AccessTest, ProtectedFolderHasOnlySystemAndAdministratorsAndNoInheritance) {
  // Called ahead of the skip, so that its success is checked even where access lists are not kept.
  Status protection = ProtectFolder(dir_, {});
  ASSERT_TRUE(protection.ok()) << protection.error();
  if (!KeepsAccessLists()) GTEST_SKIP() << "this system keeps no access lists on files";

  // Both owner and acl will point into the descriptor, which is therefore freed after the last
  // look at them.
  PSID owner = nullptr;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(dir_.c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                    nullptr, &acl, nullptr, &descriptor),
            ERROR_SUCCESS);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the parent's entries are still inherited";
  EXPECT_TRUE(::IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
  ASSERT_NE(acl, nullptr);
  // The exact count works together with the two flags below: two entries for SYSTEM would pass
  // here but leave administrators false.
  ASSERT_EQ(acl->AceCount, 2u);
  bool system = false, administrators = false;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(acl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // All bits of full access must be set, not just some of them.
    EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
    // With both flags, files and subfolders made later inherit the entry. Other flags are masked
    // out and do not matter.
    EXPECT_EQ(allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    // The SID is stored inside the entry and begins at SidStart, so the address of that field is
    // the SID.
    system |= ::IsWellKnownSid(&allowed->SidStart, WinLocalSystemSid) != 0;
    administrators |= ::IsWellKnownSid(&allowed->SidStart, WinBuiltinAdministratorsSid) != 0;
  }
  EXPECT_TRUE(system);
  EXPECT_TRUE(administrators);
  ::LocalFree(descriptor);

  auto others = OthersMayWrite(dir_);
  ASSERT_TRUE(others.ok()) << others.error();
  EXPECT_FALSE(others.value());
  auto tool_folder = OthersMayWrite(dir_ / ".tmp");
  ASSERT_TRUE(tool_folder.ok()) << tool_folder.error();
  EXPECT_FALSE(tool_folder.value());
}

// The folder is protected first, so that the entry added for Users is what turns the answer for
// ".tmp" to true.
TEST_F(AccessTest, ARightToWriteForUsersIsFound) {
  if (!KeepsAccessLists()) GTEST_SKIP() << "this system keeps no access lists on files";
  ASSERT_TRUE(ProtectFolder(dir_, {}).ok());
  GrantUsersWrite(dir_ / ".tmp");
  auto tool_folder = OthersMayWrite(dir_ / ".tmp");
  ASSERT_TRUE(tool_folder.ok()) << tool_folder.error();
  EXPECT_TRUE(tool_folder.value());
  // The parent's own list was not touched, so a writable subfolder must not change the answer for
  // the folder above it.
  auto folder = OthersMayWrite(dir_);
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_FALSE(folder.value());
}

}  // namespace
}  // namespace platform
