// Names with an unpaired UTF-16 surrogate, which Windows file systems accept
// (a client over SMB can make one): shown with U+FFFD, handled by the name
// the system lists, and never a reason for an exception.

#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/read_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(PathText, UnpairedSurrogatesBecomeReplacementCharacters) {
  struct Case {
    std::wstring name;
    std::string text;
  };
  const Case cases[] = {
      {L"plain.csv", "plain.csv"},
      {L"\u00dcbersicht.csv", std::string("\xc3\x9c") + "bersicht.csv"},
      {std::wstring(L"a") + wchar_t(0xd800) + L".csv", "a\xef\xbf\xbd.csv"},  // high alone
      {std::wstring(L"b") + wchar_t(0xdc00) + L".csv", "b\xef\xbf\xbd.csv"},  // low alone
      {std::wstring(L"end") + wchar_t(0xdbff), "end\xef\xbf\xbd"},            // high at the end
      {std::wstring(L"p") + wchar_t(0xd83d) + wchar_t(0xdce6), "p\xf0\x9f\x93\xa6"},  // a pair
      {std::wstring(L"r") + wchar_t(0xdce6) + wchar_t(0xd83d), "r\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    const fs::path path(c.name);
    EXPECT_EQ(PathText(path), c.text) << c.text;
    EXPECT_EQ(IsExactText(path), c.text.find("\xef\xbf\xbd") == std::string::npos) << c.text;
    if (IsExactText(path)) EXPECT_EQ(PathFromText(c.text), path) << c.text;
  }
  // Text that is not UTF-8 gives a path all the same.
  EXPECT_EQ(PathFromText("x\xff.csv"), fs::path(L"x\ufffd.csv"));
}

TEST(ReadDir, ListsANameWithAnUnpairedSurrogateByTheNameToUse) {
  const fs::path dir =
      fs::temp_directory_path() / ("lumeport-readdir-" + std::to_string(std::random_device{}()));
  ASSERT_TRUE(CreateDirectories(dir, 0700).ok());
  const std::wstring odd = std::wstring(L"a") + wchar_t(0xd800) + L".csv";
  if (Status written = WriteWholeFile(dir / odd, "rows", 0600); !written.ok()) {
    fs::remove_all(dir);
    // Wine keeps names as UTF-8 on the host's file system, where such a name
    // has no form.
    GTEST_SKIP() << "this file system cannot store the name: " << written.error();
  }
  ASSERT_TRUE(WriteWholeFile(dir / L"b.csv", "b", 0600).ok());

  const auto entries = platform::ReadDir(dir);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a\xef\xbf\xbd.csv");
  EXPECT_EQ(entries[0].native_name, fs::path(odd));
  EXPECT_EQ(entries[1].name, "b.csv");
  auto content = ReadWholeFile(dir / entries[0].native_name);
  ASSERT_TRUE(content.ok()) << content.error();
  EXPECT_EQ(content.value(), "rows");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform
