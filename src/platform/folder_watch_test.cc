// The contract of the folder watch, on the real facility of this platform.
// Both platform files must pass these tests.

#include "platform/folder_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CleanFolderPath, CleansLikeGo) {
  EXPECT_EQ(CleanFolderPath("./import"), "import");
  EXPECT_EQ(CleanFolderPath("import/"), "import");
  EXPECT_EQ(CleanFolderPath("import//x/../y/."), (fs::path("import") / "y").string());
  EXPECT_EQ(CleanFolderPath(""), ".");
  EXPECT_EQ(CleanFolderPath("./"), ".");
  EXPECT_EQ(CleanFolderPath("/"), fs::path("/").make_preferred().string());
}

TEST(JoinEventPath, JoinsFolderAndName) {
  EXPECT_EQ(JoinEventPath("import", "orders.csv"), (fs::path("import") / "orders.csv").string());
  EXPECT_EQ(JoinEventPath(".", "orders.csv"), "orders.csv");
  EXPECT_EQ(JoinEventPath("import", ""), "import");
}

// A scratch folder and a watch on it whose notices a thread collects.
class FolderWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lumeport-watch-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    auto created = FolderWatch::New();
    ASSERT_TRUE(created.ok()) << created.error();
    watch_ = std::move(created).value();
  }

  void TearDown() override {
    if (watch_) (void)watch_->Close();
    if (reader_.joinable()) reader_.join();
    fs::remove_all(dir_);
  }

  void StartReading() {
    reader_ = std::thread([this] {
      for (;;) {
        FolderNotice notice = watch_->Next();
        std::lock_guard lock(mu_);
        if (notice.kind == FolderNotice::Kind::kClosed) {
          closed_ = true;
          changed_.notify_all();
          return;
        }
        notices_.push_back(notice);
        changed_.notify_all();
      }
    });
  }

  // Waits until a notice for `path` with `op` has come; false after 5 s.
  bool WaitFor(const fs::path& path, unsigned op) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 5s, [&] {
      for (const auto& n : notices_) {
        if (n.kind == FolderNotice::Kind::kEvent && n.event.path == path.string() &&
            (n.event.ops & op) != 0) {
          return true;
        }
      }
      return false;
    });
  }

  std::vector<FolderNotice> Notices() {
    std::lock_guard lock(mu_);
    return notices_;
  }

  std::string Folder() const { return dir_.string(); }
  fs::path Path(const std::string& name) const {
    return fs::path(CleanFolderPath(Folder())) / name;
  }

  fs::path dir_;
  std::unique_ptr<FolderWatch> watch_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<FolderNotice> notices_;
  bool closed_ = false;
};

TEST_F(FolderWatchTest, ReportsCreateWriteRenameAndRemoveWithTheEntrysPath) {
  ASSERT_TRUE(watch_->Add(Folder() + "/").ok());
  StartReading();

  { std::ofstream(dir_ / "orders.tmp") << "Order;Tracking\n"; }
  EXPECT_TRUE(WaitFor(Path("orders.tmp"), FolderEvent::kCreate));
  EXPECT_TRUE(WaitFor(Path("orders.tmp"), FolderEvent::kWrite));

  fs::rename(dir_ / "orders.tmp", dir_ / "orders.csv");
  EXPECT_TRUE(WaitFor(Path("orders.tmp"), FolderEvent::kRename));
  EXPECT_TRUE(WaitFor(Path("orders.csv"), FolderEvent::kCreate));

  fs::remove(dir_ / "orders.csv");
  EXPECT_TRUE(WaitFor(Path("orders.csv"), FolderEvent::kRemove));
  for (const auto& n : Notices()) {
    EXPECT_EQ(n.kind, FolderNotice::Kind::kEvent);
    // One operation per notification.
    EXPECT_EQ(n.event.ops & (n.event.ops - 1), 0u) << n.event.path;
  }
}

TEST_F(FolderWatchTest, ReportsASubfolderButNothingInsideIt) {
  ASSERT_TRUE(watch_->Add(Folder()).ok());
  StartReading();
  fs::create_directory(dir_ / "archive");
  EXPECT_TRUE(WaitFor(Path("archive"), FolderEvent::kCreate));
  { std::ofstream(dir_ / "archive" / "inner.csv") << "x\n"; }
  { std::ofstream(dir_ / "marker") << "x\n"; }
  EXPECT_TRUE(WaitFor(Path("marker"), FolderEvent::kWrite));
  for (const auto& n : Notices()) {
    EXPECT_EQ(n.event.path.find("inner.csv"), std::string::npos) << n.event.path;
  }
}

TEST_F(FolderWatchTest, CloseWakesABlockedNextForGood) {
  ASSERT_TRUE(watch_->Add(Folder()).ok());
  StartReading();
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(watch_->Close().ok());
  {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(changed_.wait_for(lock, 5s, [&] { return closed_; }));
  }
  EXPECT_EQ(watch_->Next().kind, FolderNotice::Kind::kClosed);
  EXPECT_TRUE(watch_->Close().ok());
}

TEST_F(FolderWatchTest, CloseBeforeAnyNext) {
  ASSERT_TRUE(watch_->Close().ok());
  EXPECT_EQ(watch_->Next().kind, FolderNotice::Kind::kClosed);
}

TEST_F(FolderWatchTest, AddingAMissingFolderFailsWithTheSystemsReason) {
  Status added = watch_->Add((dir_ / "missing").string());
  ASSERT_FALSE(added.ok());
  // Opening the same missing name as a file fails for the same reason; its
  // message ends with the system's own words for it.
  auto opened = ReadWholeFile(dir_ / "missing");
  ASSERT_FALSE(opened.ok());
  const std::string& open_error = opened.error();
  std::string reason = open_error.substr(open_error.rfind(": ") + 2);
  ASSERT_FALSE(reason.empty()) << open_error;
  EXPECT_NE(added.error().find(reason), std::string::npos) << added.error() << " / " << reason;
}

TEST_F(FolderWatchTest, WatchesOneFolderOnly) {
  fs::create_directory(dir_ / "other");
  ASSERT_TRUE(watch_->Add(Folder()).ok());
  EXPECT_FALSE(watch_->Add((dir_ / "other").string()).ok());
}

}  // namespace
}  // namespace platform
