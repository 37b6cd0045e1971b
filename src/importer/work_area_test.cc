#include "importer/work_area.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// A claim listed as finished has its file archived: whatever a power loss
// left of its folder (a second name of the file, its journal, its mark) is
// removed, not imported again. The list is read whole lines only, and a
// line that a cut tore does not swallow the next.
TEST_F(WorkAreaTest, AClaimListedAsFinishedIsRemovedNotImportedAgain) {
  const fs::path area_folder = watch_ / kWorkAreaName;
  std::vector<std::string> ids;
  {
    auto area = WorkArea::Open(watch_);
    ASSERT_TRUE(area.ok()) << area.error();
    for (const std::string name : {"a.csv", "b.csv", "c.csv"}) {
      bool in_use = false;
      auto claim = area.value().Take(Drop(name, "Order;Tracking\nA-1;T1\n").filename(), name,
                                     &in_use);
      ASSERT_TRUE(claim.ok()) << claim.error();
      std::ofstream(claim.value().folder->PathOf(kJournalName)) << "lumeport import journal 2\n";
      std::ofstream(claim.value().folder->PathOf(kJournalBegunName));
      ids.push_back(claim.value().id);
    }
    ASSERT_TRUE(area.value().ListFinished({ids[0]}).ok());
    // Torn by a cut in the middle of an id.
    std::ofstream(area_folder / "finished", std::ios::app) << ids[1].substr(0, 10);
    ASSERT_TRUE(area.value().ListFinished({ids[1]}).ok());
  }
  auto again = WorkArea::Open(watch_);
  ASSERT_TRUE(again.ok()) << again.error();
  auto claims = again.value().Claims();
  ASSERT_TRUE(claims.ok()) << claims.error();
  ASSERT_EQ(claims.value().size(), 1u);
  EXPECT_EQ(claims.value()[0].id, ids[2]);
  EXPECT_FALSE(fs::exists(area_folder / ids[0]));
  EXPECT_FALSE(fs::exists(area_folder / ids[1]));
  EXPECT_TRUE(fs::exists(area_folder / ids[2] / "c.csv"));
}

// Local time repeats an hour in autumn: a new claim never takes the id of
// a finished one while the list names it, and the list is emptied once it
// is long, of the claims whose folders are gone.
TEST_F(WorkAreaTest, ANewClaimNeverTakesTheIdOfAFinishedOne) {
  const util::TimePoint now = platform::FromLocalTime(2026, 10, 25, 2, 30, 0);
  std::string first;
  {
    auto area = WorkArea::Open(watch_, [&] { return now; });
    ASSERT_TRUE(area.ok());
    bool in_use = false;
    auto claim = area.value().Take(Drop("a.csv", "Order;Tracking\nA-1;T1\n").filename(),
                                   "a.csv", &in_use);
    ASSERT_TRUE(claim.ok()) << claim.error();
    first = claim.value().id;
    ASSERT_TRUE(area.value().ListFinished({first}).ok());
    area.value().Release(claim.value());
  }
  auto later = WorkArea::Open(watch_, [&] { return now; });
  ASSERT_TRUE(later.ok());
  bool in_use = false;
  auto claim = later.value().Take(Drop("b.csv", "Order;Tracking\nA-2;T2\n").filename(),
                                  "b.csv", &in_use);
  ASSERT_TRUE(claim.ok()) << claim.error();
  EXPECT_NE(claim.value().id, first);

  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back(fmt::format("2026-01-01T000000.{:06}", i));
  ASSERT_TRUE(later.value().ListFinished(many).ok());
  auto claims = later.value().Claims();
  ASSERT_TRUE(claims.ok());
  ASSERT_EQ(claims.value().size(), 1u);
  std::ifstream in(watch_ / kWorkAreaName / "finished");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace importer
