// The watcher's countdowns and passes, driven through a fake notification
// handle (and once through the real one) with a short quiet time.

#include "watcher/watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::FolderEvent;
using platform::FolderNotice;

constexpr auto kQuiet = 300ms;

TEST(EventText, PadsTheOperationsAndQuotesThePath) {
  EXPECT_EQ(EventText({"import/orders.csv", FolderEvent::kCreate}),
            "CREATE        \"import/orders.csv\"");
  EXPECT_EQ(EventText({"import\\orders.csv", FolderEvent::kCreate}),
            "CREATE        \"import\\\\orders.csv\"");
  EXPECT_EQ(EventText({"a", FolderEvent::kWrite}), "WRITE         \"a\"");
  EXPECT_EQ(EventText({"a", FolderEvent::kChmod | FolderEvent::kRename | FolderEvent::kWrite |
                                FolderEvent::kRemove | FolderEvent::kCreate}),
            "CREATE|REMOVE|WRITE|RENAME|CHMOD \"a\"");
  EXPECT_EQ(EventText({"a\"b\n", 0}), "[no events]   \"a\\\"b\\n\"");
}

// What the test feeds into the fake handle; shared with the watcher's copy.
struct Feed {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<FolderNotice> notices;
  bool closed = false;
  std::string added;
  std::string add_error;
  int add_tries = 0;

  void Push(FolderNotice n) {
    {
      std::lock_guard lock(mu);
      notices.push_back(std::move(n));
    }
    cv.notify_all();
  }
  void Event(const fs::path& path, unsigned ops) {
    FolderNotice n;
    n.kind = FolderNotice::Kind::kEvent;
    n.event = {path.string(), ops};
    Push(n);
  }
};

class FakeWatch : public platform::FolderWatch {
 public:
  explicit FakeWatch(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}
  Status Add(const std::string& folder) override {
    std::lock_guard lock(feed_->mu);
    ++feed_->add_tries;
    if (!feed_->add_error.empty()) return Error{feed_->add_error};
    feed_->added = folder;
    return Status::Ok();
  }
  FolderNotice Next() override {
    std::unique_lock lock(feed_->mu);
    feed_->cv.wait(lock, [&] { return feed_->closed || !feed_->notices.empty(); });
    if (feed_->closed) return FolderNotice{};
    FolderNotice n = std::move(feed_->notices.front());
    feed_->notices.pop_front();
    return n;
  }
  Status Close() override {
    {
      std::lock_guard lock(feed_->mu);
      feed_->closed = true;
    }
    feed_->cv.notify_all();
    return Status::Ok();
  }

 private:
  std::shared_ptr<Feed> feed_;
};

// One pass as the fake importer saw it.
struct Pass {
  SteadyClock::time_point start;
  SteadyClock::time_point end;
  std::vector<std::string> skipped;  // candidates the watcher asked to leave
  std::vector<std::string> served;   // the others, still there
};

class WatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("lumeport-watcher-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    watcher_.reset();
    fs::remove_all(dir_);
  }

  Options MakeOptions(bool real_watch = false) {
    Options o;
    o.retry_interval = retry_interval_;
    o.waiting_check = waiting_check_;
    o.closing_mail = [this](std::string_view text) {
      std::lock_guard lock(mu_);
      closing_mails_.emplace_back(text);
    };
    o.quiet_time = kQuiet;
    o.settle_grain = kQuiet / 10;
    o.run_pass = [this](const importer::Importer::SkipFiles& skip) {
      Pass p;
      p.start = SteadyClock::now();
      if (throw_in_next_pass_.exchange(false)) throw std::runtime_error("a pass went wrong");
      int now_running = ++running_;
      max_running_ = std::max(max_running_.load(), now_running);
      std::vector<std::string> present;
      std::vector<fs::path> files;
      for (const auto& name : candidates_) {
        if (!fs::exists(dir_ / name)) continue;
        present.push_back(name);
        files.push_back(dir_ / name);
      }
      const std::vector<bool> left = skip(files);
      for (std::size_t i = 0; i < present.size(); ++i) {
        const std::string& name = present[i];
        if (left[i]) {
          p.skipped.push_back(name);
        } else {
          p.served.push_back(name);
          // As an import moves it into the archive.
          if (archive_served_) fs::remove(dir_ / name);
        }
      }
      std::this_thread::sleep_for(pass_time_);
      --running_;
      p.end = SteadyClock::now();
      std::lock_guard lock(mu_);
      passes_.push_back(p);
      done_.notify_all();
      importer::PassResult result;
      if (!unreachable_for_.empty()) {
        result.erp_unreachable = true;
        result.retry_after = unreachable_for_.front();
        unreachable_for_.erase(unreachable_for_.begin());
      }
      return result;
    };
    if (!real_watch) {
      o.open_watch = [feed = feed_]() -> Result<std::unique_ptr<platform::FolderWatch>> {
        return std::unique_ptr<platform::FolderWatch>(new FakeWatch(feed));
      };
    }
    return o;
  }

  void StartWatcher(bool real_watch = false) {
    watcher_ = New(dir_.string(), MakeOptions(real_watch));
    ASSERT_TRUE(watcher_->Start().ok());
  }

  // Creates (or appends to) a file in the folder and reports it as `ops`.
  SteadyClock::time_point Touch(const std::string& name, unsigned ops = FolderEvent::kWrite) {
    { std::ofstream(dir_ / name, std::ios::app) << "x\n"; }
    auto at = SteadyClock::now();
    feed_->Event(dir_ / name, ops);
    return at;
  }

  // Waits until `n` passes have ended; false after a generous limit.
  bool WaitForPasses(std::size_t n, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(mu_);
    return done_.wait_for(lock, limit, [&] { return passes_.size() >= n; });
  }

  std::vector<Pass> Passes() {
    std::lock_guard lock(mu_);
    return passes_;
  }

  fs::path dir_;
  std::shared_ptr<Feed> feed_ = std::make_shared<Feed>();
  std::unique_ptr<Watcher> watcher_;
  std::vector<std::string> candidates_;
  bool archive_served_ = false;
  std::chrono::milliseconds pass_time_ = 0ms;
  SteadyClock::duration retry_interval_ = kRetryInterval;
  SteadyClock::duration waiting_check_ = kWaitingCheck;
  // The back-offs the next passes give, each finding the ERP unreachable.
  std::vector<std::chrono::milliseconds> unreachable_for_;
  std::vector<std::string> closing_mails_;
  std::atomic<int> running_{0};
  std::atomic<int> max_running_{0};
  std::atomic<bool> throw_in_next_pass_{false};
  std::mutex mu_;
  std::condition_variable done_;
  std::vector<Pass> passes_;
};

TEST_F(WatcherTest, NewTouchesNothingAndStartAddsTheFolderAsGiven) {
  watcher_ = New((dir_ / "missing").string(), MakeOptions());
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  watcher_ = New(dir_.string() + "/", MakeOptions());
  ASSERT_TRUE(watcher_->Start().ok());
  EXPECT_EQ(feed_->added, dir_.string() + "/");
}

TEST_F(WatcherTest, EventsOfAFileKeepRestartingItsCountdownUntilItIsQuiet) {
  StartWatcher();
  auto last = Touch("orders.csv", FolderEvent::kCreate);
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(kQuiet / 4);
    last = Touch("orders.csv");
  }
  ASSERT_TRUE(WaitForPasses(1));
  std::this_thread::sleep_for(2 * kQuiet);
  auto passes = Passes();
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_GE(passes[0].start - last, kQuiet);
}

TEST_F(WatcherTest, APassThatThrowsDoesNotEndTheWatching) {
  StartWatcher();
  throw_in_next_pass_ = true;
  Touch("first.csv", FolderEvent::kCreate);
  std::this_thread::sleep_for(3 * kQuiet);
  EXPECT_FALSE(throw_in_next_pass_);
  Touch("second.csv", FolderEvent::kCreate);
  ASSERT_TRUE(WaitForPasses(1));
}

TEST_F(WatcherTest, OnlyCreateAndWriteOfFilesCount) {
  fs::create_directory(dir_ / "archive");
  StartWatcher();
  Touch("gone.csv", FolderEvent::kRemove);
  Touch("old.csv", FolderEvent::kRename);
  Touch("mode.csv", FolderEvent::kChmod);
  feed_->Event(dir_ / "archive", FolderEvent::kCreate);
  feed_->Event(dir_ / "archive", FolderEvent::kWrite);
  feed_->Event(dir_ / "vanished.csv", FolderEvent::kCreate);  // deleted before its stat
  EXPECT_FALSE(WaitForPasses(1, 3 * kQuiet));
}

TEST_F(WatcherTest, ThreeFilesAtOnceAreServedWithoutOverlap) {
  candidates_ = {"a.csv", "b.csv", "c.csv"};
  archive_served_ = true;
  pass_time_ = 100ms;
  StartWatcher();
  auto at = Touch("a.csv", FolderEvent::kCreate);
  Touch("b.csv", FolderEvent::kCreate);
  Touch("c.csv", FolderEvent::kCreate);
  ASSERT_TRUE(WaitForPasses(1));
  std::this_thread::sleep_for(2 * kQuiet);
  // Countdowns that end a moment apart may share a pass or take one each
  // (and a file skipped as just written brings a further one): every file is
  // served, once.
  auto passes = Passes();
  std::vector<std::string> served;
  for (const Pass& p : passes) {
    served.insert(served.end(), p.served.begin(), p.served.end());
  }
  std::sort(served.begin(), served.end());
  EXPECT_EQ(served, candidates_);
  EXPECT_GE(passes[0].start - at, kQuiet);
  EXPECT_EQ(max_running_.load(), 1);
}

// Fault 1: passes never overlap; those due meanwhile share the next pass.
TEST_F(WatcherTest, PassesDueDuringAPassShareTheNextOneAfterIt) {
  pass_time_ = 3 * kQuiet;
  StartWatcher();
  Touch("a.csv", FolderEvent::kCreate);
  std::this_thread::sleep_for(kQuiet + kQuiet / 2);  // a's pass is running
  auto b = Touch("b.csv", FolderEvent::kCreate);
  auto c = Touch("c.csv", FolderEvent::kCreate);
  ASSERT_TRUE(WaitForPasses(2));
  std::this_thread::sleep_for(pass_time_ + 2 * kQuiet);
  auto passes = Passes();
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(max_running_.load(), 1);
  EXPECT_GE(passes[1].start, passes[0].end);
  EXPECT_GE(passes[1].start - std::max(b, c), kQuiet);
}

// A file that changes while it is being imported is looked at again.
TEST_F(WatcherTest, AnEventDuringItsOwnPassGivesAFurtherPass) {
  pass_time_ = 2 * kQuiet;
  StartWatcher();
  Touch("a.csv", FolderEvent::kCreate);
  std::this_thread::sleep_for(kQuiet + kQuiet / 2);
  auto again = Touch("a.csv");
  ASSERT_TRUE(WaitForPasses(2));
  auto passes = Passes();
  EXPECT_GE(passes[1].start - again, kQuiet);
  std::this_thread::sleep_for(pass_time_ + 2 * kQuiet);
  EXPECT_EQ(Passes().size(), 2u);
}

// Fault 4: a pass leaves alone the files whose own quiet time still runs.
TEST_F(WatcherTest, APassSkipsFilesStillBeingWritten) {
  candidates_ = {"fast.csv", "slow.csv"};
  StartWatcher();
  Touch("slow.csv", FolderEvent::kCreate);
  Touch("fast.csv", FolderEvent::kCreate);
  // slow.csv keeps being written while fast.csv's countdown runs out.
  SteadyClock::time_point last_slow;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(kQuiet / 4);
    last_slow = Touch("slow.csv");
  }
  ASSERT_TRUE(WaitForPasses(2));
  auto passes = Passes();
  EXPECT_EQ(passes[0].skipped, std::vector<std::string>{"slow.csv"});
  EXPECT_TRUE(passes[1].skipped.empty());
  EXPECT_GE(passes[1].start - last_slow, kQuiet);
}

// A file written a moment before the pass reaches it, whose event the event
// loop has not yet turned into a countdown: left alone, and imported by a
// pass after its quiet time even if its event never comes.
TEST_F(WatcherTest, APassSkipsAFileWrittenJustNowWhoseEventIsStillOnItsWay) {
  candidates_ = {"early.csv", "late.csv"};
  StartWatcher();
  Touch("early.csv", FolderEvent::kCreate);
  std::this_thread::sleep_for(kQuiet * 3 / 4);
  { std::ofstream(dir_ / "late.csv") << "Order\n1\n"; }  // no event for it
  ASSERT_TRUE(WaitForPasses(1));
  EXPECT_EQ(Passes()[0].skipped, std::vector<std::string>{"late.csv"});
  ASSERT_TRUE(WaitForPasses(2));
  auto passes = Passes();
  EXPECT_TRUE(passes[1].skipped.empty());
  EXPECT_GE(passes[1].start - passes[0].start, kQuiet);
}

// Fault 2: lost events lead to a pass after the quiet time.
TEST_F(WatcherTest, QueueOverflowGivesAPassAfterTheQuietTime) {
  StartWatcher();
  FolderNotice overflow;
  overflow.kind = FolderNotice::Kind::kError;
  overflow.overflow = true;
  overflow.error = "queue or buffer overflow";
  auto at = SteadyClock::now();
  feed_->Push(overflow);
  ASSERT_TRUE(WaitForPasses(1));
  EXPECT_GE(Passes()[0].start - at, kQuiet);
}

TEST_F(WatcherTest, OtherErrorsGiveNoPass) {
  StartWatcher();
  FolderNotice error;
  error.kind = FolderNotice::Kind::kError;
  error.error = "read inotify: Input/output error";
  feed_->Push(error);
  EXPECT_FALSE(WaitForPasses(1, 3 * kQuiet));
}

// Fault 3: import files present at start get a pass after the quiet time.
TEST_F(WatcherTest, ImportFilesPresentAtStartGetAPass) {
  { std::ofstream(dir_ / "waiting.csv") << "Order\n1\n"; }
  auto at = SteadyClock::now();
  StartWatcher();
  ASSERT_TRUE(WaitForPasses(1));
  EXPECT_GE(Passes()[0].start - at, kQuiet);
  std::this_thread::sleep_for(2 * kQuiet);
  EXPECT_EQ(Passes().size(), 1u);
}

TEST_F(WatcherTest, NoPassAtStartWithoutImportFiles) {
  { std::ofstream(dir_ / "notes.txt") << "x\n"; }
  { std::ofstream(dir_ / "upper.CSV") << "x\n"; }
  fs::create_directory(dir_ / "folder.csv");
  StartWatcher();
  EXPECT_FALSE(WaitForPasses(1, 3 * kQuiet));
}

TEST_F(WatcherTest, AFailedAddLeavesTheWatcherRunningUntilStop) {
  feed_->add_error = "No such file or directory";
  watcher_ = New(dir_.string(), MakeOptions());
  Status started = watcher_->Start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "No such file or directory");
  EXPECT_TRUE(watcher_->Stop().ok());
}

// A folder that cannot be added (a share not there yet at boot) is tried again
// every retry interval; once it is watched, files already in it get a pass and
// its events count.
TEST_F(WatcherTest, AFolderThatCannotBeAddedIsTriedAgainUntilItIsWatched) {
  retry_interval_ = kQuiet;
  feed_->add_error = "No such file or directory";
  watcher_ = New(dir_.string(), MakeOptions());
  ASSERT_FALSE(watcher_->Start().ok());
  std::this_thread::sleep_for(3 * kQuiet + kQuiet / 2);
  EXPECT_TRUE(Passes().empty());
  { std::ofstream(dir_ / "early.csv") << "Order\n1\n"; }
  {
    std::lock_guard lock(feed_->mu);
    EXPECT_GE(feed_->add_tries, 3);
    EXPECT_LE(feed_->add_tries, 5);
    feed_->add_error.clear();
  }
  ASSERT_TRUE(WaitForPasses(1));
  Touch("later.csv", FolderEvent::kCreate);
  ASSERT_TRUE(WaitForPasses(2));
  std::this_thread::sleep_for(3 * kQuiet);
  {
    std::lock_guard lock(feed_->mu);
    EXPECT_EQ(feed_->added, dir_.string());
  }
  EXPECT_EQ(Passes().size(), 2u);
  // The Error of the start was mailed: one mail closes it.
  std::lock_guard lock(mu_);
  ASSERT_EQ(closing_mails_.size(), 1u);
  EXPECT_EQ(closing_mails_[0].rfind(
                "the watched folder " + dir_.string() + " can be watched again after ", 0),
            0u)
      << closing_mails_[0];
  EXPECT_NE(closing_mails_[0].find("; 1 file waited and is imported now"), std::string::npos)
      << closing_mails_[0];
}

// Files that lie in the folder without an event to bring them in (a file
// that could not be opened yet, a lost event) get a pass every check, and
// only while they lie there.
TEST_F(WatcherTest, AFileThatWaitsGetsAPassAtEveryCheckUntilItIsGone) {
  waiting_check_ = kQuiet;
  StartWatcher();
  std::this_thread::sleep_for(3 * kQuiet);
  EXPECT_TRUE(Passes().empty()) << "no file, no pass";
  { std::ofstream(dir_ / "waits.csv") << "Order\n1\n"; }
  ASSERT_TRUE(WaitForPasses(3));
  fs::remove(dir_ / "waits.csv");
  std::this_thread::sleep_for(2 * kQuiet);
  const std::size_t passes = Passes().size();
  std::this_thread::sleep_for(4 * kQuiet);
  EXPECT_EQ(Passes().size(), passes);
}

// A pass that found the ERP unreachable holds back the passes of new events
// for its back-off: they would only meet the same ERP.
TEST_F(WatcherTest, AnUnreachableErpHoldsEveryPassBackForTheBackOff) {
  unreachable_for_ = {std::chrono::milliseconds(6 * kQuiet)};
  StartWatcher();
  Touch("first.csv", FolderEvent::kCreate);
  ASSERT_TRUE(WaitForPasses(1));
  Touch("second.csv", FolderEvent::kCreate);
  std::this_thread::sleep_for(3 * kQuiet);
  EXPECT_EQ(Passes().size(), 1u);
  ASSERT_TRUE(WaitForPasses(2));
  const auto passes = Passes();
  EXPECT_GE(passes[1].start - passes[0].end, 6 * kQuiet);
  // The ERP was reached then: events count as before.
  Touch("third.csv", FolderEvent::kCreate);
  ASSERT_TRUE(WaitForPasses(3));
  EXPECT_LT(Passes()[2].start - Passes()[1].end, 6 * kQuiet);
}

// The watched folder itself removed (or a share gone): watched again once it
// can be, with a fresh handle.
TEST_F(WatcherTest, AFolderGoneWhileWatchedIsWatchedAgain) {
  retry_interval_ = kQuiet;
  StartWatcher();
  feed_->Event(dir_, FolderEvent::kRemove);
  std::this_thread::sleep_for(kQuiet / 4);
  {
    std::lock_guard lock(feed_->mu);
    EXPECT_EQ(feed_->add_tries, 1);
  }
  // The next try comes a retry interval later; it finds the folder there.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock(feed_->mu);
      if (feed_->add_tries >= 2) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  {
    std::lock_guard lock(feed_->mu);
    EXPECT_EQ(feed_->add_tries, 2);
  }
  Touch("back.csv", FolderEvent::kCreate);
  ASSERT_TRUE(WaitForPasses(1));
}

TEST_F(WatcherTest, StopEndsTheWaitForTheNextTry) {
  feed_->add_error = "No such file or directory";
  watcher_ = New(dir_.string(), MakeOptions());
  ASSERT_FALSE(watcher_->Start().ok());
  const auto asked = SteadyClock::now();
  EXPECT_TRUE(watcher_->Stop().ok());
  EXPECT_LT(SteadyClock::now() - asked, kRetryInterval / 2);
  std::lock_guard lock(feed_->mu);
  EXPECT_EQ(feed_->add_tries, 1);
}

TEST_F(WatcherTest, AFailedCreationIsReturnedAndStopStillWorks) {
  Options o = MakeOptions();
  o.open_watch = []() -> Result<std::unique_ptr<platform::FolderWatch>> {
    return Error{"inotify_init1: Too many open files"};
  };
  watcher_ = New(dir_.string(), o);
  Status started = watcher_->Start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "inotify_init1: Too many open files");
  EXPECT_TRUE(watcher_->Stop().ok());
}

TEST_F(WatcherTest, StopEndsTheEventLoopButNotARunningCountdown) {
  StartWatcher();
  Touch("a.csv", FolderEvent::kCreate);
  std::this_thread::sleep_for(kQuiet / 4);  // the loop has taken it
  ASSERT_TRUE(watcher_->Stop().ok());
  feed_->Event(dir_ / "b.csv", FolderEvent::kCreate);  // nobody reads it any more
  ASSERT_TRUE(WaitForPasses(1));
  std::this_thread::sleep_for(2 * kQuiet);
  EXPECT_EQ(Passes().size(), 1u);
}

TEST_F(WatcherTest, RealFolderWatchLeadsToOnePassPerQuietFile) {
  candidates_ = {"orders.csv"};
  StartWatcher(/*real_watch=*/true);
  { std::ofstream(dir_ / "orders.csv") << "Order;Tracking\n"; }
  ASSERT_TRUE(WaitForPasses(1));
  EXPECT_TRUE(Passes()[0].skipped.empty());
  std::this_thread::sleep_for(2 * kQuiet);
  EXPECT_EQ(Passes().size(), 1u);
}

}  // namespace
}  // namespace watcher
