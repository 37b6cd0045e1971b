/*
 * Checks the conversion between UTF-8 text and paths, first on paths alone and then on a real
 * folder. The second test creates a file by a name built from text and expects the directory
 * listing to give the same text back.
 */
#include "platform/path_text.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// UTF-8 text, as the program has it; the paths to compare with are built from
// char8_t text, which no narrow encoding can garble.
const std::string kFolder = "Grüße";
const std::string kFile = "Übersicht ä.csv";

TEST(PathText, NonAsciiNamesBecomeTheSamePathAndComeBackUnchanged) {
  fs::path path = PathFromText(kFolder + "/" + kFile);
  EXPECT_EQ(path.filename(), fs::path(u8"\u00dcbersicht \u00e4.csv"));
  EXPECT_EQ(path.parent_path(), fs::path(u8"Gr\u00fc\u00dfe"));
  EXPECT_EQ(PathText(path.filename()), kFile);
  // Joining with / puts in the platform's own separator, so the expected text takes it from
  // preferred_separator.
  EXPECT_EQ(PathText(fs::path(u8"Gr\u00fc\u00dfe") / u8"\u00dcbersicht \u00e4.csv"),
            kFolder + static_cast<char>(fs::path::preferred_separator) + kFile);
  EXPECT_EQ(PathText(PathFromText("")), "");
}

TEST(PathText, NamesTheFileThatTheSystemLists) {
  fs::path dir = fs::temp_directory_path() / fs::path(u8"lumeport-path-text-\u00e4-");
  dir += std::to_string(std::random_device{}());
  fs::remove_all(dir);
  ASSERT_TRUE(CreateDirectories(dir, 0777).ok());
  // The folder goes to text and back here, so its own non-ASCII name is tested too.
  ASSERT_TRUE(WriteWholeFile(PathFromText(PathText(dir) + "/" + kFile), "x", 0666).ok());

  std::string listed;
  for (const auto& entry : fs::directory_iterator(dir)) listed = PathText(entry.path().filename());
  EXPECT_EQ(listed, kFile);
  auto read = ReadWholeFile(dir / PathFromText(kFile));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), "x");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform
