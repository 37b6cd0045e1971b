#include "errormail/outbox.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace errormail {
namespace {

using namespace std::chrono_literals;

// Run adds the window to the current time, where the largest possible duration would overflow; a
// day does not, and it outlasts the tests.
constexpr std::chrono::milliseconds kNever = 24h;
// Time for a faulty outbox to send what it should not.
constexpr auto kChance = 100ms;

// Stands in for the mail server: records each mail's texts when it starts,
// and holds it on its way while held.
class FakeServer {
 public:
  Status Receive(const GatheredErrors& errors) {
    std::unique_lock lock(mu_);
    std::vector<std::string> texts;
    for (const ReportedError& e : errors.listed) texts.push_back(e.text);
    // Recorded before the wait, so WaitForMails can return while this mail is still on its way.
    mails_.push_back(Mail{texts, errors.unlisted, errors.unlisted_at});
    changed_.notify_all();
    // Waiting releases mu_, so Mails and Release can get in while the mail is held.
    changed_.wait(lock, [&] { return !held_; });
    if (refuse_) return Error{"refused"};
    return Status::Ok();
  }

  struct Mail {
    std::vector<std::string> texts;
    std::size_t unlisted = 0;
    std::size_t unlisted_at = 0;
  };

  void Hold() { Set(held_, true); }
  void Release() { Set(held_, false); }
  void Refuse() { Set(refuse_, true); }

  // The mails once `count` have started.
  std::vector<Mail> WaitForMails(std::size_t count) {
    std::unique_lock lock(mu_);
    // There is no time limit: a mail that never starts hangs the test instead of failing it.
    changed_.wait(lock, [&] { return mails_.size() >= count; });
    return mails_;
  }

  std::vector<Mail> Mails() {
    std::lock_guard lock(mu_);
    return mails_;
  }

  errormail::Deliver AsDeliver() {
    return [this](const GatheredErrors& e) { return Receive(e); };
  }

 private:
  void Set(bool& flag, bool value) {
    std::lock_guard lock(mu_);
    // Changed under mu_ so that Receive cannot miss the change between testing held_ and going to
    // sleep.
    flag = value;
    changed_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Mail> mails_;
  bool held_ = false;
  bool refuse_ = false;
};

ReportedError Reported(std::string text) { return ReportedError{{}, std::move(text)}; }

std::vector<std::string> Texts(int first, int last) {
  std::vector<std::string> texts;
  for (int i = first; i <= last; ++i) texts.push_back(fmt::format("error {}", i));
  return texts;
}

void AddErrors(Outbox& outbox, int first, int last) {
  // nullptr makes an empty FailureReport, which the outbox tests for before calling.
  for (const std::string& text : Texts(first, last)) outbox.Add(Reported(text), nullptr);
}

// Error 1 goes out at once, and its mail is held on its way.
void HoldFirstMail(FakeServer& server, Outbox& outbox) {
  // Must come before the error is added, or its mail could be finished before anything else is
  // reported.
  server.Hold();
  AddErrors(outbox, 1, 1);
  EXPECT_EQ(server.WaitForMails(1)[0].texts, Texts(1, 1));
}

TEST(Outbox, FirstErrorGoesAtOnceAndABurstGathersIntoTheNextMail) {
  FakeServer server;
  Outbox outbox(server.AsDeliver(), kNever);
  HoldFirstMail(server, outbox);

  // Reported while the first mail is on its way, then within the window.
  AddErrors(outbox, 2, 4);
  server.Release();
  // Makes sure errors 5 and 6 arrive after the first mail has ended and its window has begun.
  outbox.AwaitSending();
  AddErrors(outbox, 5, 6);
  std::this_thread::sleep_for(kChance);
  EXPECT_EQ(server.Mails().size(), 1u);

  outbox.Flush();
  const auto mails = server.Mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[1].texts, Texts(2, 6));
  EXPECT_EQ(mails[1].unlisted, 0u);
}

// A refused row's error and the one naming its file of refused rows come a
// moment apart: the first waits for the second, and a stop's Flush for
// neither.
TEST(Outbox, TheFirstErrorWaitsForItsIncidentButAFlushDoesNot) {
  FakeServer server;
  Outbox outbox(server.AsDeliver(), kNever, kNever);
  AddErrors(outbox, 1, 1);
  std::this_thread::sleep_for(kChance);
  AddErrors(outbox, 2, 2);
  std::this_thread::sleep_for(kChance);
  EXPECT_TRUE(server.Mails().empty());
  outbox.Flush();
  const auto mails = server.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].texts, Texts(1, 2));
}

TEST(Outbox, TheFirstErrorGoesOnceItsWaitIsOver) {
  FakeServer server;
  Outbox outbox(server.AsDeliver(), kNever, 50ms);
  AddErrors(outbox, 1, 2);
  EXPECT_EQ(server.WaitForMails(1)[0].texts, Texts(1, 2));
}

TEST(Outbox, AfterTheWindowTheNextErrorGoesAtOnceAgain) {
  FakeServer server;
  // With no window, quiet_from_ is the moment the last mail ended, so the next error finds it
  // already past.
  Outbox outbox(server.AsDeliver(), 0ms);
  for (int i = 1; i <= 3; ++i) {
    AddErrors(outbox, i, i);
    EXPECT_EQ(server.WaitForMails(i)[i - 1].texts, Texts(i, i));
    outbox.AwaitSending();
  }
}

TEST(Outbox, AFloodKeepsTheFirstTextsAndCountsTheRest) {
  FakeServer server;
  Outbox outbox(server.AsDeliver(), kNever);
  HoldFirstMail(server, outbox);
  // These are 250 errors. Listing starts with error 2, so the last listed one is number 1 +
  // kMaxListedErrors, and the others are only counted.
  AddErrors(outbox, 2, 251);
  server.Release();
  outbox.Flush();

  const auto mails = server.Mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[1].texts, Texts(2, 1 + static_cast<int>(kMaxListedErrors)));
  EXPECT_EQ(mails[1].unlisted, 250 - kMaxListedErrors);
  EXPECT_EQ(mails[1].unlisted_at, kMaxListedErrors);

  // The next burst starts with room for its texts again.
  AddErrors(outbox, 252, 253);
  outbox.Flush();
  EXPECT_EQ(server.Mails().at(2).texts, Texts(252, 253));
}

TEST(Outbox, AFailedMailIsReportedOnceThroughItsFirstError) {
  FakeServer server;
  server.Refuse();
  Outbox outbox(server.AsDeliver(), kNever);
  std::mutex mu;
  std::vector<std::string> reports;
  auto reporter = [&](std::string name) {
    // The name is copied because the parameter is gone by the time the report is called.
    return [&, name](const std::string& reason) {
      std::lock_guard lock(mu);
      reports.push_back(name + ": " + reason);
    };
  };
  server.Hold();
  outbox.Add(Reported("a"), reporter("a"));
  // Mail "a" has left the pending batch by now, so "b" opens a new one. Its report is the one
  // kept, and "c" never hears of the failure.
  server.WaitForMails(1);
  outbox.Add(Reported("b"), reporter("b"));
  outbox.Add(Reported("c"), reporter("c"));
  server.Release();
  outbox.Flush();

  std::lock_guard lock(mu);
  EXPECT_EQ(reports, (std::vector<std::string>{"a: refused", "b: refused"}));
}

TEST(Outbox, TakenErrorsAreNotSentAgain) {
  FakeServer server;
  Outbox outbox(server.AsDeliver(), kNever);
  HoldFirstMail(server, outbox);
  AddErrors(outbox, 2, 3);

  const GatheredErrors taken = outbox.TakePending();
  ASSERT_EQ(taken.listed.size(), 2u);
  EXPECT_EQ(taken.listed[0].text, "error 2");
  server.Release();
  // Returns although errors 2 and 3 were never mailed: nothing is pending and no mail is on its
  // way.
  outbox.Flush();
  std::this_thread::sleep_for(kChance);
  EXPECT_EQ(server.Mails().size(), 1u);
}

TEST(Outbox, FlushWaitsForTheMailOnItsWay) {
  FakeServer server;
  Outbox outbox(server.AsDeliver(), kNever);
  outbox.Flush();  // nothing reported yet: returns at once

  HoldFirstMail(server, outbox);
  std::atomic<bool> flushed = false;
  std::thread flusher([&] {
    outbox.Flush();
    flushed = true;
  });
  std::this_thread::sleep_for(kChance);
  // A slow start of the flusher cannot make this fail, since Flush may not return before Release
  // in any case.
  EXPECT_FALSE(flushed);
  server.Release();
  flusher.join();
  EXPECT_EQ(server.Mails().size(), 1u);
}

}  // namespace
}  // namespace errormail

namespace errormail {
namespace {

// The text of a file of the sources with every run of white space as one
// space, as the manual's lines break anywhere.
std::string SourceText(const char* name) {
  std::ifstream in(std::string(LUMEPORT_SOURCE_DIR "/") + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::string text;
  bool space = false;
  for (char c; in.get(c);) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      space = true;
      continue;
    }
    if (space && !text.empty()) text += ' ';
    space = false;
    text += c;
  }
  return text;
}

// The unit tests above give the outbox times of their own; the program's
// are the ones the manual and the README promise operators.
TEST(Outbox, TheProgramsTimesAreTheOnesTheManualStates) {
  EXPECT_EQ(kFirstMailWait, 3s);
  EXPECT_EQ(kGatheringWindow, 60s);
  EXPECT_EQ(kMaxListedErrors, 100u);
  const std::string manual = SourceText("src/assets/doc/README.md");
  EXPECT_NE(manual.find("Ein Fehler geht nach drei Sekunden hinaus"), std::string::npos);
  EXPECT_NE(
      manual.find(fmt::format("der folgenden {} Sekunden sammelt Lumeport in der nächsten Mail",
                              kGatheringWindow.count())),
      std::string::npos);
  EXPECT_NE(
      manual.find(fmt::format("Eine Mail zeigt höchstens {} Meldungen ganz", kMaxListedErrors)),
      std::string::npos);
  EXPECT_NE(
      SourceText("README.md")
          .find(fmt::format("gathering ({} s for the first mail, {} s, {} texts)",
                            kFirstMailWait.count(), kGatheringWindow.count(), kMaxListedErrors)),
      std::string::npos);
}

}  // namespace
}  // namespace errormail
