// inotify specifics: a real queue overflow.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "platform/folder_watch.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

int MaxQueuedEvents() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  int n = 16384;
  in >> n;
  return n;
}

TEST(InotifyWatch, QueueOverflowIsAnErrorAndTheWatchGoesOn) {
  fs::path dir =
      fs::temp_directory_path() / ("lumeport-overflow-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  auto watch = FolderWatch::New();
  ASSERT_TRUE(watch.ok()) << watch.error();
  ASSERT_TRUE((*watch)->Add(dir.string()).ok());

  // Nobody reads meanwhile. Alternating files, since the kernel merges an
  // event that equals the one before it.
  int a = ::open((dir / "a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  int b = ::open((dir / "b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const int writes = MaxQueuedEvents() / 2 + 100;
  for (int i = 0; i < writes; ++i) {
    ASSERT_EQ(::write(a, "x", 1), 1);
    ASSERT_EQ(::write(b, "x", 1), 1);
  }
  ::close(a);
  ::close(b);

  bool overflow = false;
  for (int i = 0; i < 2 * writes + 10 && !overflow; ++i) {
    FolderNotice n = (*watch)->Next();
    ASSERT_NE(n.kind, FolderNotice::Kind::kClosed);
    if (n.kind == FolderNotice::Kind::kError) {
      EXPECT_TRUE(n.overflow);
      EXPECT_FALSE(n.error.empty());
      overflow = true;
    }
  }
  EXPECT_TRUE(overflow);

  { std::ofstream(dir / "after") << "x"; }
  FolderNotice n = (*watch)->Next();
  EXPECT_EQ(n.kind, FolderNotice::Kind::kEvent);
  EXPECT_EQ(n.event.path, (dir / "after").string());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform
