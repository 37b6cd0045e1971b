#include "runner/answer_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace runner {
namespace {

using namespace std::chrono_literals;

TEST(WaitText, MinutesWhenWholeElseSeconds) {
  EXPECT_EQ(WaitText(120s), "2 minutes");
  EXPECT_EQ(WaitText(60s), "1 minute");
  EXPECT_EQ(WaitText(90s), "90 seconds");
  EXPECT_EQ(WaitText(1s), "1 second");
}

// Waits until `done` holds; false after a generous limit.
template <typename Done>
bool Eventually(Done done) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(AnswerWatch, TellsASlowAnswerOnceThenGivesUp) {
  std::atomic<int> gave_up{0};
  AnswerWatch watch([&] { ++gave_up; });
  std::atomic<int> slow{0};
  std::atomic<std::chrono::milliseconds> told{0ms};
  const auto armed = std::chrono::steady_clock::now();
  watch.Arm({.slow_after = 50ms, .give_up_after = 1000ms, .on_slow = [&](auto waited) {
               told = waited;
               ++slow;
             }});
  ASSERT_TRUE(Eventually([&] { return slow == 1; }));
  EXPECT_GE(told.load(), 50ms);
  // Not before its time, however slow the machine.
  if (std::chrono::steady_clock::now() - armed < 1000ms) EXPECT_EQ(gave_up, 0);
  ASSERT_TRUE(Eventually([&] { return gave_up == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - armed, 1000ms);
  EXPECT_TRUE(watch.Disarm());
  EXPECT_EQ(slow, 1);
  EXPECT_EQ(gave_up, 1);
}

// Both limits are due when the watch first looks, as when its thread wakes
// late on a busy machine: the slow answer is still told first.
TEST(AnswerWatch, ASlowAnswerIsToldBeforeGivingUpEvenWhenBothAreDue) {
  std::mutex mu;
  std::vector<std::string> told;
  auto tell = [&](std::string what) {
    std::lock_guard lock(mu);
    told.push_back(std::move(what));
  };
  AnswerWatch watch([&] { tell("gave up"); });
  watch.Arm({.slow_after = 1ms, .give_up_after = 1ms, .on_slow = [&](auto) { tell("slow"); }});
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return told.size() == 2;
  }));
  EXPECT_TRUE(watch.Disarm());
  std::lock_guard lock(mu);
  EXPECT_EQ(told, (std::vector<std::string>{"slow", "gave up"}));
}

TEST(AnswerWatch, AnAnswerInTimeEndsTheWatchAndTheNextRowStartsAfresh) {
  std::atomic<int> gave_up{0};
  AnswerWatch watch([&] { ++gave_up; });
  std::atomic<int> slow{0};
  for (int row = 0; row < 3; ++row) {
    watch.Arm({.slow_after = 400ms, .give_up_after = 600ms, .on_slow = [&](auto) { ++slow; }});
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(watch.Disarm());
  }
  // Nothing is left armed after the last row.
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(slow, 0);
  EXPECT_EQ(gave_up, 0);
}

TEST(AnswerWatch, WithoutAWayToEndTheToolOnlyTheSlowAnswerIsTold) {
  AnswerWatch watch(nullptr);
  std::atomic<int> slow{0};
  watch.Arm({.slow_after = 30ms, .give_up_after = 60ms, .on_slow = [&](auto) { ++slow; }});
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(watch.Disarm());
  EXPECT_EQ(slow, 1);
}

}  // namespace
}  // namespace runner
