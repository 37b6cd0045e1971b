/*
 * Checks the delays and the length texts against tables, then drives an ErpOutage through failures
 * and answers on a clock that moves only when a test advances it. The fixture catches errors
 * through the logger's notifier and closing mails through the callback, so both can be counted and
 * compared word for word.
 */
#include "importer/erp_outage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace importer {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;

// The count of 1000 would overflow if the doubling did not stop at the limit; 6 is the first count
// that the limit cuts.
TEST(RetryDelay, DoublesFrom30SecondsAndStaysAt10Minutes) {
  const std::vector<std::pair<int, seconds>> table = {
      {1, 30s}, {2, 60s}, {3, 120s}, {4, 240s}, {5, 480s}, {6, 600s}, {7, 600s}, {1000, 600s}};
  for (const auto& [failed, delay] : table) EXPECT_EQ(RetryDelay(failed), delay) << failed;
}

// In 3907 s the 7 s are dropped because there is an hour, while 200 s keeps its 20.
TEST(LengthText, SaysHoursAndMinutesOrMinutesAndSeconds) {
  const std::vector<std::pair<seconds, std::string>> table = {
      {0s, "0 seconds"},
      {1s, "1 second"},
      {45s, "45 seconds"},
      {60s, "1 minute"},
      {200s, "3 minutes 20 seconds"},
      {3600s, "1 hour"},
      {3900s + 7s, "1 hour 5 minutes"},
      {2 * 3600s + 60s, "2 hours 1 minute"},
  };
  for (const auto& [length, text] : table) EXPECT_EQ(LengthText(length), text) << length.count();
}

// The errors the outage reports, through the mail hook as a mail would see
// them.
class ErpOutageTest : public testing::Test {
 protected:
  void SetUp() override {
    logger::SetNotifier([this](std::string_view, std::string_view text, logger::Event,
                               logger::MailFailureReport) { errors_.emplace_back(text); });
  }
  // The notifier holds `this`, so it must be gone before the fixture is.
  void TearDown() override { logger::SetNotifier(nullptr); }

  ErpOutage Make(ErpOutage::Retry retry) {
    // Built in place in the caller's variable, as the mutex makes ErpOutage neither copyable nor
    // movable. Its callbacks point to the fixture.
    return ErpOutage(
        logger::Logger{}, retry, [this](std::string_view text) { mails_.emplace_back(text); },
        [this] { return now_; });
  }

  util::TimePoint now_ = util::TimePoint() + std::chrono::hours(24 * 365 * 50);
  std::vector<std::string> errors_;
  std::vector<std::string> mails_;
};

TEST_F(ErpOutageTest, OneErrorPerOutageAndOneClosingMailWithItsLengthAndTheFilesThatWaited) {
  ErpOutage outage = Make(ErpOutage::Retry::kAfterBackOff);
  // Answers while the ERP is fine end nothing.
  outage.Reachable(3);
  EXPECT_FALSE(outage.since());

  EXPECT_EQ(outage.Unreachable("Zeitüberschreitung"), 30s);
  const util::TimePoint began = now_;
  now_ += 30s;
  EXPECT_EQ(outage.Unreachable("Zeitüberschreitung"), 60s);
  now_ += 60s;
  EXPECT_EQ(outage.Unreachable("Zeitüberschreitung"), 120s);
  EXPECT_EQ(outage.since(), began);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0],
            "the ERP cannot be reached: Zeitüberschreitung; no row is refused for it: the files "
            "wait and are imported once it can be reached again; the next attempt is in 30 "
            "seconds, then less and less often, at least every 10 minutes");
  EXPECT_TRUE(mails_.empty());

  // The outage lasts 30 + 60 + 125 = 215 s, which is 3 minutes 35 seconds.
  now_ += 120s + 5s;
  outage.Reachable(3);
  // Finds no outage and must add no second mail; the comparison with a one-element vector below
  // would fail otherwise.
  outage.Reachable(3);
  EXPECT_FALSE(outage.since());
  EXPECT_EQ(mails_, std::vector<std::string>{
                        "the ERP can be reached again after 3 minutes 35 seconds; 3 files waited "
                        "and are imported now"});

  // The next outage is an outage of its own, with its back-off from the start.
  EXPECT_EQ(outage.Unreachable("weg"), 30s);
  EXPECT_EQ(errors_.size(), 2u);
}

TEST_F(ErpOutageTest, ASingleRunSaysThatTheNextRunTriesAgain) {
  ErpOutage outage = Make(ErpOutage::Retry::kNextRun);
  (void)outage.Unreachable("weg");
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("; the next run tries again"), std::string::npos) << errors_[0];
}

}  // namespace
}  // namespace importer
