// Paths handed to the file system calls: what the system would read as a
// device or cut short stays the name that the folder listing gave.

#include "platform/extended_path_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>

namespace platform::win32 {
namespace {

namespace fs = std::filesystem;

TEST(ExtendedPath, KeepsTheLastElementExactlyAndResolvesTheFolders) {
  // The name alone has 304 characters, so its path is over the limit in whatever folder it stands.
  // The test compares text and creates no file.
  const std::wstring long_name = std::wstring(300, L'a') + L".csv";
  struct Case {
    const wchar_t* name;
    std::wstring path, expected;
  };
  // A final "." is the one last element here that is not kept: it folds into its folder, so
  // "C:\watch\." becomes "C:\watch" behind the prefix. The last three rows must come back
  // unchanged.
  const Case cases[] = {
      {L"device name", L"C:\\watch\\NUL.csv", L"\\\\?\\C:\\watch\\NUL.csv"},
      {L"device name in any case", L"C:\\watch\\aux.csv", L"\\\\?\\C:\\watch\\aux.csv"},
      {L"folders folded", L"C:/watch/sub/../COM1.csv", L"\\\\?\\C:\\watch\\COM1.csv"},
      {L"trailing dot and blank kept", L"C:\\watch\\a.csv. ", L"\\\\?\\C:\\watch\\a.csv. "},
      {L"share", L"\\\\server\\share\\in\\x.csv", L"\\\\?\\UNC\\server\\share\\in\\x.csv"},
      {L"drive root", L"C:\\x.csv", L"\\\\?\\C:\\x.csv"},
      {L"over 260 characters", L"C:\\watch\\" + long_name, L"\\\\?\\C:\\watch\\" + long_name},
      {L"folder itself", L"C:\\watch\\.", L"\\\\?\\C:\\watch"},
      {L"already extended", L"\\\\?\\C:\\watch\\NUL.csv", L"\\\\?\\C:\\watch\\NUL.csv"},
      {L"a device", L"\\\\.\\pipe\\p", L"\\\\.\\pipe\\p"},
      {L"empty", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fs::path(c.name).string());
    EXPECT_EQ(ExtendedPath(fs::path(c.path)), c.expected);
  }
  // Relative to the current folder.
  wchar_t current[MAX_PATH * 4];
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH * 4, current), 0u);
  std::wstring base = current;
  // The current folder ends in a backslash only at a drive's root: "C:\" stays as it is, "C:\work"
  // becomes "C:\work\". Either way one backslash stands before "import".
  if (base.back() != L'\\') base += L'\\';
  EXPECT_EQ(ExtendedPath(fs::path(L"import\\NUL.csv")), L"\\\\?\\" + base + L"import\\NUL.csv");
}

// Without the prefix "NUL.csv" opens the device NUL: reading it gives
// nothing, and the file of that name is never touched.
TEST(ExtendedPath, AFileNamedLikeADeviceIsThatFile) {
  // The random number keeps test runs side by side out of each other's folder.
  const fs::path dir =
      fs::temp_directory_path() / ("lumeport-device-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  for (const wchar_t* name : {L"NUL.csv", L"COM1.csv"}) {
    SCOPED_TRACE(fs::path(name).string());
    const std::wstring path = ExtendedPath(dir / name);
    // CREATE_NEW fails when the name exists already, so a valid handle means that this call made
    // the file.
    HANDLE created = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE) << ::GetLastError();
    // The device NUL would give a handle of another type, and writing to it would succeed too, so
    // the write below proves nothing without this check.
    EXPECT_EQ(::GetFileType(created), static_cast<DWORD>(FILE_TYPE_DISK));
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(created, "x", 1, &written, nullptr));
    ::CloseHandle(created);
    // The folder listing is asked as well, since it shows the name under which the file was really
    // stored.
    bool listed = false;
    for (const auto& entry : fs::directory_iterator(dir)) listed |= entry.path().filename() == name;
    EXPECT_TRUE(listed);
    EXPECT_NE(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    // The file was opened with sharing 0, so it can be deleted only after the handle is closed
    // above.
    EXPECT_TRUE(::DeleteFileW(path.c_str())) << ::GetLastError();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform::win32
