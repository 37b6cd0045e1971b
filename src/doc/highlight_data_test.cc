#include "doc/highlight_data.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "assets/assets.h"
#include "doc/markdown.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace doc {
namespace {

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
