#include "importer/work_area.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "importer/read_rows.h"
#include "platform/local_time.h"

namespace importer {
namespace {

namespace fs = std::filesystem;

class WorkAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    watch_ = fs::path(::testing::TempDir()) /
             ("work_area_test_" +
              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(watch_);
    fs::create_directories(watch_);
  }
  void TearDown() override { fs::remove_all(watch_); }

  fs::path Drop(const std::string& name, const std::string& text) {
    fs::path file = watch_ / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  fs::path watch_;
};

// A file claimed a second before midnight whose rows are written after it,
// by this pass or by one after a restart: a row without a shipping date
// gets the day of the claim.
TEST_F(WorkAreaTest, ARowWithoutADateGetsTheDayOfTheClaimNotOfTheAttempt) {
  util::TimePoint now = platform::FromLocalTime(2026, 6, 30, 23, 59, 59);
  auto area = WorkArea::Open(watch_, [&] { return now; });
  ASSERT_TRUE(area.ok()) << area.error();
  const fs::path file =
      Drop("tag.csv", "Order;Tracking;cVersandDatum\nA-1;T1;\nA-2;T2;01.07.2026\n");
  bool in_use = false;
  auto claim = area.value().Take(file.filename(), "tag.csv", &in_use);
  ASSERT_TRUE(claim.ok()) << claim.error();
  EXPECT_EQ(ClaimDate(claim.value()), "30.06.2026");

  now = platform::FromLocalTime(2026, 7, 1, 0, 0, 5);
  auto after_restart = WorkArea::Open(watch_, [&] { return now; });
  ASSERT_TRUE(after_restart.ok());
  auto claims = after_restart.value().Claims();
  ASSERT_TRUE(claims.ok()) << claims.error();
  ASSERT_EQ(claims.value().size(), 1u);
  const Claim& resumed = claims.value()[0];
  EXPECT_EQ(resumed.id, claim.value().id);
  ReadOutcome read = readfile({.folder = resumed.folder.get(),
                               .file = resumed.file_name,
                               .shown = "import/tag.csv",
                               .separator = ';',
                               .largest_mb = 1,
                               .empty_date = ClaimDate(resumed)});
  ASSERT_TRUE(read.rows) << read.message;
  EXPECT_EQ(read.rows->Row(0).Trackingdate, "30.06.2026");
  EXPECT_EQ(read.rows->Row(1).Trackingdate, "01.07.2026");

  // A claim made after midnight has the new day.
  auto next = after_restart.value().Take(Drop("tag.csv", "Order;Tracking\nA-3;T3\n").filename(),
                                         "tag.csv", &in_use);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(ClaimDate(next.value()), "01.07.2026");
}

}  // namespace
}  // namespace importer
