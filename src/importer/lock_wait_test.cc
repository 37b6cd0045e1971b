#include "importer/lock_wait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace importer {
namespace {

using namespace std::chrono_literals;

struct HeldLock : platform::FolderLock {};

// A lock that another process holds for `held_for` of the fake time, then
// lets go; the clock moves only when the wait sleeps.
struct Site {
  std::chrono::steady_clock::time_point now{};
  std::chrono::steady_clock::duration held_for{};
  std::vector<std::string> errors;
  int attempts = 0;

  Site() {
    logger::SetNotifier([this](std::string_view level, std::string_view text, logger::Event,
                               const logger::MailFailureReport&) {
      if (level == "error") errors.emplace_back(text);
    });
  }
  ~Site() { logger::SetNotifier(nullptr); }

  std::unique_ptr<platform::FolderLock> Take(WhenBusy when_busy, PassResult* pass) {
    const auto start = now;
    return TakeLock(
        [&]() -> Result<std::unique_ptr<platform::FolderLock>> {
          ++attempts;
          if (now - start < held_for) return std::unique_ptr<platform::FolderLock>();
          return std::unique_ptr<platform::FolderLock>(new HeldLock);
        },
        {.watch = "./import", .work_area = "import/.lumeport"}, when_busy, logger::Logger{}, pass,
        {.now = [&] { return now; }, .sleep = [&](auto d) { now += d; }});
  }
};

TEST(LockWait, AServiceWaitsAndAHolderOfMinutesIsAnErrorOnce) {
  struct Case {
    std::chrono::minutes held;
    std::size_t errors;
  };
  for (const Case& c : {Case{0min, 0}, Case{4min, 0}, Case{6min, 1}, Case{30min, 1}}) {
    Site site;
    site.held_for = c.held;
    PassResult pass;
    auto lock = site.Take(WhenBusy::kWait, &pass);
    EXPECT_NE(lock, nullptr) << c.held.count();
    EXPECT_FALSE(pass.busy);
    ASSERT_EQ(site.errors.size(), c.errors) << c.held.count();
    if (c.errors) {
      EXPECT_EQ(site.errors[0],
                "no file of ./import has been imported for 5 minutes: another process holds the "
                "lock of the work area import/.lumeport");
    }
  }
}

TEST(LockWait, SingleRunGivesUpAtOnceWithoutAnError) {
  Site site;
  site.held_for = 1h;
  PassResult pass;
  EXPECT_EQ(site.Take(WhenBusy::kGiveUp, &pass), nullptr);
  EXPECT_TRUE(pass.busy);
  EXPECT_TRUE(pass.busy_reason.empty());
  EXPECT_EQ(site.attempts, 1);
  EXPECT_TRUE(site.errors.empty());
}

TEST(LockWait, ALockThatCannotBeTakenIsNamedOnceAndNothingRuns) {
  Site site;
  PassResult pass;
  auto lock =
      TakeLock([] { return Result<std::unique_ptr<platform::FolderLock>>(Error{"no locks"}); },
               {.watch = "./import", .work_area = "import/.lumeport"}, WhenBusy::kGiveUp,
               logger::Logger{}, &pass);
  EXPECT_EQ(lock, nullptr);
  EXPECT_TRUE(pass.busy);
  EXPECT_EQ(pass.busy_reason, "cannot lock the watched folder ./import: no locks");
  ASSERT_EQ(site.errors.size(), 1u);
  EXPECT_EQ(site.errors[0], pass.busy_reason + "; nothing is imported until it can be locked");
}

}  // namespace
}  // namespace importer
