// Which folders count as shared, asked of the system's own known folders and
// of an ERP entered into the registry for the test.

#include <gtest/gtest.h>

#include "platform/shared_folder.h"
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <filesystem>
#include <random>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;
using Kind = SharedFolder::Kind;

// KF_FLAG_DONT_VERIFY gives the path even when the folder does not exist on this machine. A
// failure is recorded by EXPECT_TRUE and yields an empty path, so the calling test runs on.
fs::path Known(REFKNOWNFOLDERID id) {
  wchar_t* text = nullptr;
  EXPECT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &text)));
  // The path copies the text, so the shell's buffer can be freed right after; CoTaskMemFree
  // accepts null as well.
  fs::path path(text == nullptr ? L"" : text);
  ::CoTaskMemFree(text);
  return path;
}

// No ERP is installed under this name.
constexpr char kNoErp[] = "no such ERP";

TEST(SharedFolder, TheSystemsSharedFoldersAndTheProfiles) {
  const fs::path programs = Known(FOLDERID_ProgramFiles);
  const fs::path data = Known(FOLDERID_ProgramData);
  const fs::path profiles = Known(FOLDERID_UserProfiles);
  const fs::path public_profile = profiles / L"Public";
  // The lookup has to ignore case yet answer in the caller's spelling: C:\Users\Public\Lumeport
  // becomes C:\USERS\PUBLIC\LUMEPORT, and C:\USERS\PUBLIC is expected back.
  std::wstring shouted = (public_profile / L"Lumeport").wstring();
  for (wchar_t& c : shouted) c = static_cast<wchar_t>(::towupper(c));
  struct Case {
    fs::path folder;
    Kind kind;
    // What found.folder must hold; left empty for kNone, where it is not compared.
    fs::path shared;
  };
  // The last row begins with the same letters as the profiles folder but is a different folder, so
  // a bare comparison of prefixes would fail here.
  const Case cases[] = {
      {programs, Kind::kProgramFiles, programs},
      {programs / L"", Kind::kProgramFiles, programs / L""},
      {Known(FOLDERID_ProgramFilesX86), Kind::kProgramFiles, Known(FOLDERID_ProgramFilesX86)},
      {Known(FOLDERID_ProgramFilesCommon), Kind::kProgramFiles, Known(FOLDERID_ProgramFilesCommon)},
      {data, Kind::kProgramData, data},
      {profiles, Kind::kProfiles, profiles},
      {public_profile, Kind::kProfile, public_profile},
      {public_profile / L"Desktop" / L"Lumeport", Kind::kProfile, public_profile},
      {fs::path(shouted), Kind::kProfile, fs::path(shouted).parent_path()},
      // A folder of its own inside the shared ones is the place to install.
      {programs / L"Lumeport", Kind::kNone, {}},
      {data / L"Lumeport", Kind::kNone, {}},
      {programs.root_path() / L"Lumeport", Kind::kNone, {}},
      {profiles.root_path() / L"Users-Lumeport", Kind::kNone, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    const SharedFolder found = FindSharedFolder(c.folder, kNoErp);
    EXPECT_EQ(found.kind, c.kind);
    // Compared as text, so that differences in separators count too.
    if (c.kind != Kind::kNone) EXPECT_EQ(found.folder.wstring(), c.shared.wstring());
  }
}

// The ERP's Uninstall entry, where the 32-bit view keeps it.
class ErpEntry {
 public:
  // Writing below HKEY_LOCAL_MACHINE normally needs administrator rights, so the outcome is kept
  // in status_ for the test to check before it relies on the entry. The REG_SZ sizes are in bytes
  // and include the terminating zero: a name of 4 characters takes (4 + 1) * 2 = 10.
  ErpEntry(const std::wstring& name, const fs::path& location)
      : key_(L"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name) {
    HKEY key = nullptr;
    status_ = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0,
                                KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr);
    if (status_ != ERROR_SUCCESS) return;
    const std::wstring text = location.wstring();
    ::RegSetValueExW(key, L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                     static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
    ::RegSetValueExW(key, L"InstallLocation", 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
  }
  // Deletes the key only if the constructor got it, and in the same 32-bit view.
  ~ErpEntry() {
    if (status_ == ERROR_SUCCESS) {
      ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), KEY_WOW64_32KEY, 0);
    }
  }
  LONG status() const { return status_; }

 private:
  std::wstring key_;
  LONG status_;
};

TEST(SharedFolder, TheErpsInstallationFolderAndWhatLiesInIt) {
  // The random number keeps this entry apart from one that another run left behind. The name is
  // plain ASCII, so widening it character by character below is exact.
  const std::string name = "Lumeport test ERP " + std::to_string(std::random_device{}());
  // Directly under the drive's root, outside the known shared folders, so only the registry entry
  // can make it count as shared.
  const fs::path erp = Known(FOLDERID_ProgramFilesX86).root_path() / L"ERP test" / L"Wawi";
  ErpEntry entry(std::wstring(name.begin(), name.end()), erp);
  if (entry.status() == ERROR_ACCESS_DENIED) GTEST_SKIP() << "needs an administrator";
  ASSERT_EQ(entry.status(), ERROR_SUCCESS);
  for (const fs::path& folder : {erp, erp / L"Lumeport", fs::path(erp.wstring() + L"\\")}) {
    SCOPED_TRACE(folder.string());
    const SharedFolder found = FindSharedFolder(folder, name);
    EXPECT_EQ(found.kind, Kind::kErp);
    EXPECT_EQ(found.folder.wstring(), erp.wstring());
  }
  // The match covers the folder and what lies in it, neither its parent nor a sibling whose name
  // merely starts the same ("Wawi 2"). The last check shows that without the entry's name the same
  // folder is not shared.
  EXPECT_EQ(FindSharedFolder(erp.parent_path(), name).kind, Kind::kNone);
  EXPECT_EQ(FindSharedFolder(fs::path(erp.wstring() + L" 2"), name).kind, Kind::kNone);
  EXPECT_EQ(FindSharedFolder(erp, kNoErp).kind, Kind::kNone);
}

}  // namespace
}  // namespace platform
