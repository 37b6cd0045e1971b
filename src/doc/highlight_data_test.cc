#include "doc/highlight_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assets/assets.h"
#include "doc/markdown.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace doc {
namespace {

namespace fs = std::filesystem;

TEST(HighlightData, WritesEveryBuiltInFileUnchanged) {
  Result<std::string> folder = HighlightDataFolder();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder.value(), ".tmp/highlight");
  constexpr std::string_view kAssetFolder = "highlight/";
  const auto names = assets::AssetNames(kAssetFolder);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    auto written =
        platform::ReadWholeFile(platform::PathFromText(folder.value()) /
                                platform::PathFromText(name.substr(kAssetFolder.size())));
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(written.value(), assets::Asset(name).value()) << name;
  }
}

// Several programs in one working folder write the data at once, over the
// files of an older version, while a highlighter reads them: it must see the
// old file or the new one, never a part.
TEST(HighlightData, ConcurrentWritersNeverShowAReaderAPartFile) {
  const fs::path dir =
      fs::temp_directory_path() / ("lumeport-highlight-" + std::to_string(std::random_device{}()));
  const std::string fresh = assets::Asset("highlight/cpp.lang").value();
  const std::string stale = "# an older version\n" + fresh.substr(0, fresh.size() / 2);
  for (int round = 0; round < 20; ++round) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(platform::WriteWholeFile(dir / "cpp.lang", stale, 0644).ok());
    std::atomic<int> writing{3};
    std::atomic<int> torn{0};
    std::thread reader([&] {
      while (writing > 0) {
        auto read = platform::ReadWholeFile(dir / "cpp.lang");
        if (!read.ok() || (read.value() != stale && read.value() != fresh)) ++torn;
      }
    });
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i) {
      writers.emplace_back([&] {
        EXPECT_TRUE(WriteHighlightData(dir).ok());
        --writing;
      });
    }
    for (auto& writer : writers) writer.join();
    reader.join();
    ASSERT_EQ(torn, 0) << "round " << round;
    EXPECT_EQ(platform::ReadWholeFile(dir / "cpp.lang").value(), fresh);
  }
  // Nothing of the writers' own files is left behind.
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_FALSE(entry.path().string().ends_with(".new")) << entry.path();
  }
  fs::remove_all(dir);
}

// A language in the map whose definition, or a file it includes, was not
// built in would make the whole page fail.
TEST(HighlightData, EveryLanguageOfTheMapIsHighlighted) {
  auto map = assets::Asset("highlight/lang.map");
  ASSERT_TRUE(map.ok()) << map.error();
  std::istringstream lines(map.value());
  int languages = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string language, equals;
    if (!(words >> language >> equals) || language.starts_with("#") || equals != "=") continue;
    ++languages;
    Result<std::string> html = RenderMarkdown("```" + language + "\nx = \"1\"; // y\n```\n");
    ASSERT_TRUE(html.ok()) << language << ": " << html.error();
    EXPECT_TRUE(html.value().starts_with("<pre style=")) << language << ": " << html.value();
  }
  EXPECT_GT(languages, 0) << "no language read from lang.map";
}

}  // namespace
}  // namespace doc
