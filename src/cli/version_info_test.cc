/*
 * Checks that a release build keeps both of its texts and that a build without a version shows the
 * formatted start time. The expected times are built from local time and the patterns leave offset
 * and zone open, so the tests hold in whatever zone they run.
 */
#include "cli/version_info.h"

#include <regex>

#include <gtest/gtest.h>

#include "platform/local_time.h"

namespace cli {
namespace {

TEST(VersionInfo, ReleaseBuildKeepsItsTexts) {
  auto info = ResolveVersion("0.0.7", "2023-07-11 13:27:13 +0200", util::SystemNow());
  EXPECT_EQ(info.version, "0.0.7");
  EXPECT_EQ(info.build_date, "2023-07-11 13:27:13 +0200");
}

TEST(VersionInfo, DevelopmentBuildShowsItsStartTime) {
  auto start = platform::FromLocalTime(2024, 2, 29, 7, 5, 9);
  // The given build date is dropped along with the missing version; 250 ms must appear as ".25".
  auto info = ResolveVersion("", "ignored", start + std::chrono::milliseconds(250));
  EXPECT_EQ(info.version, "development - current");
  EXPECT_TRUE(std::regex_match(info.build_date,
                               std::regex(R"(2024-02-29 07:05:09\.25 [+-]\d{4} \S+)")))
      << info.build_date;
}

TEST(VersionInfo, WholeSecondsHaveNoFraction) {
  auto start = platform::FromLocalTime(2024, 1, 1, 0, 0, 0);
  EXPECT_TRUE(std::regex_match(StartTimeText(start),
                               std::regex(R"(2024-01-01 00:00:00 [+-]\d{4} \S+)")))
      << StartTimeText(start);
  // A single nanosecond keeps its eight leading zeros, since only trailing ones are cut.
  EXPECT_TRUE(StartTimeText(start + std::chrono::nanoseconds(1)).starts_with("2024-01-01 00:00:00.000000001 "));
}

}  // namespace
}  // namespace cli
