// Names that are not UTF-8, as another system or an old client may leave
// them: shown with U+FFFD, handled by the name the system lists.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/read_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(PathText, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  struct Case {
    std::string name;
    std::string text;
  };
  const std::string kReplaced = "\xef\xbf\xbd";  // U+FFFD
  const std::string kValidU = "\xc3\x9c";        // Ü in UTF-8
  const std::string kLatin1U = "\xdc";           // Ü in Latin-1
  const Case cases[] = {
      {"plain.csv", "plain.csv"},
      {kValidU + "bersicht.csv", kValidU + "bersicht.csv"},
      {kLatin1U + "bersicht.csv", kReplaced + "bersicht.csv"},
      {"a\xff\xfe.csv", "a" + kReplaced + kReplaced + ".csv"},         // two stray bytes
      {"cut\xe2\x82", "cut" + kReplaced + kReplaced},                  // sequence cut off
      {"over\xc0\xaf", "over" + kReplaced + kReplaced},                // overlong '/'
      {"sur\xed\xa0\x80", "sur" + kReplaced + kReplaced + kReplaced},  // encoded surrogate
      {"\xf0\x9f\x93\xa6.csv", "\xf0\x9f\x93\xa6.csv"},                // four bytes, valid
  };
  for (const Case& c : cases) {
    const fs::path path(c.name);
    EXPECT_EQ(PathText(path), c.text) << c.name;
    EXPECT_EQ(IsExactText(path), c.name == c.text) << c.name;
    EXPECT_EQ(PathFromText(c.name), path) << c.name;
  }
}

TEST(ReadDir, ListsANameThatIsNotTextByTheNameToUse) {
  const fs::path dir =
      fs::temp_directory_path() / ("lumeport-readdir-" + std::to_string(std::random_device{}()));
  ASSERT_TRUE(CreateDirectories(dir, 0700).ok());
  const std::string latin1 = std::string("\xdc") + "bersicht.csv";
  ASSERT_TRUE(WriteWholeFile(dir / latin1, "rows", 0600).ok());
  ASSERT_TRUE(WriteWholeFile(dir / "b.csv", "b", 0600).ok());

  const auto entries = platform::ReadDir(dir);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "b.csv");
  EXPECT_EQ(entries[1].name, std::string("\xef\xbf\xbd") + "bersicht.csv");
  EXPECT_EQ(entries[1].native_name, fs::path(latin1));
  auto content = ReadWholeFile(dir / entries[1].native_name);
  ASSERT_TRUE(content.ok()) << content.error();
  EXPECT_EQ(content.value(), "rows");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform
