#include "importer/read_rows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"

namespace importer {
namespace {

namespace fs = std::filesystem;

const std::string kHeader = "Order;Tracking\n";

fs::path Scratch(const std::string& name) {
  const fs::path path = fs::path(::testing::TempDir()) / ("read_rows_" + name);
  fs::remove_all(path);
  return path;
}

// The folder of the scratch files, held as the work area's claims are.
const platform::HeldFolder* Folder() {
  static const auto* held =
      platform::HeldFolder::Open(::testing::TempDir(), platform::Links::kRefuse).value().release();
  return held;
}

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Written in place: the same file, a later write time (a file system keeps
// times coarser than two writes in a row can be apart).
void Rewrite(const fs::path& path, const std::string& bytes) {
  const auto before = fs::last_write_time(path);
  {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out << bytes;
  }
  fs::resize_file(path, bytes.size());
  fs::last_write_time(path, before + std::chrono::seconds(1));
}

std::vector<std::string> Orders(const ReadOutcome& read) {
  std::vector<std::string> orders;
  if (read.rows) {
    for (std::size_t i = 0; i < read.rows->size(); ++i) orders.push_back(read.rows->Row(i).Id);
  }
  return orders;
}

// A file of `size` bytes: the header, then one row whose tracking code
// fills the rest.
std::string FileOfSize(std::size_t size) {
  const std::string start = kHeader + "A-1;";
  return start + std::string(size - start.size() - 1, 'T') + "\n";
}

TEST(ReadRows, TheSizeLimitIsTheLargestFileRead) {
  const fs::path file = Scratch("limit.csv");
  Write(file, FileOfSize(std::size_t{1} << 20));
  const ReadOutcome at_limit = readfile({.folder = Folder(),
                                         .file = file.filename(),
                                         .shown = "import/limit.csv",
                                         .separator = ';',
                                         .largest_mb = 1});
  EXPECT_EQ(Orders(at_limit), std::vector<std::string>{"A-1"}) << at_limit.message;

  Write(file, FileOfSize((std::size_t{1} << 20) + 1));
  const ReadOutcome over = readfile({.folder = Folder(),
                                     .file = file.filename(),
                                     .shown = "import/limit.csv",
                                     .separator = ';',
                                     .largest_mb = 1});
  EXPECT_FALSE(over.rows);
  EXPECT_EQ(over.failure, ReadFailure::kSetAside);
  EXPECT_EQ(over.message,
            "cannot read input file import/limit.csv: it holds 1048577 bytes, more than the "
            "1048576 bytes an import file may have (the setting \"trackingimport.maxfilemb\" is "
            "1)");
}

// Its writer keeps the file open and makes it grow once it is opened: the
// size seen before the read does not count, and the read stops one byte
// past the limit.
TEST(ReadRows, AFileThatGrowsPastTheLimitWhileItIsReadIsSetAsideReadToTheLimitOnly) {
  const fs::path file = Scratch("growing.csv");
  Write(file, kHeader + "A-1;T1\n");
  std::size_t read_bytes = 0;
  const ReadOutcome read = readfile({.folder = Folder(),
                                     .file = file.filename(),
                                     .shown = "import/growing.csv",
                                     .separator = ';',
                                     .largest_mb = 1,
                                     .read_bytes = [&](platform::HeldFile& in, std::size_t most) {
                                       fs::resize_file(file, std::size_t{64} << 20);
                                       auto bytes = in.ReadUpTo(most);
                                       if (bytes.ok()) read_bytes = bytes->size();
                                       return bytes;
                                     }});
  EXPECT_FALSE(read.rows);
  EXPECT_EQ(read.failure, ReadFailure::kSetAside);
  EXPECT_EQ(read_bytes, (std::size_t{1} << 20) + 1);
  EXPECT_EQ(read.message,
            "cannot read input file import/growing.csv: it holds 67108864 bytes, more than the "
            "1048576 bytes an import file may have (the setting \"trackingimport.maxfilemb\" is "
            "1)");
}

// The writer changes the file while it is read: what was read is dropped
// and the file read again, whatever the change.
TEST(ReadRows, AFileChangedWhileItIsReadIsReadAgain) {
  const std::string first = kHeader + "A-1;T1\nA-2;T2\n";
  const struct Case {
    const char* name;
    std::string then;
  } cases[] = {
      {"same size, other bytes", kHeader + "B-1;T1\nB-2;T2\n"},
      {"longer", first + "A-3;T3\n"},
      {"shorter", kHeader + "A-1;T1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = Scratch("changed.csv");
    Write(file, first);
    int reads = 0;
    const ReadOutcome read = readfile({.folder = Folder(),
                                       .file = file.filename(),
                                       .shown = "import/changed.csv",
                                       .separator = ';',
                                       .largest_mb = 1,
                                       .read_bytes = [&](platform::HeldFile& in, std::size_t most) {
                                         auto bytes = in.ReadUpTo(most);
                                         if (++reads == 1) Rewrite(file, c.then);
                                         return bytes;
                                       }});
    EXPECT_EQ(reads, 2);
    ASSERT_TRUE(read.rows) << read.message;
    Write(file, c.then);
    EXPECT_EQ(Orders(read), Orders(readfile({.folder = Folder(),
                                             .file = file.filename(),
                                             .shown = "import/changed.csv",
                                             .separator = ';',
                                             .largest_mb = 1})));
  }
}

TEST(ReadRows, AFileThatKeepsChangingWhileItIsReadWaitsForALaterPass) {
  const fs::path file = Scratch("busy.csv");
  Write(file, kHeader + "A-1;T1\n");
  int reads = 0;
  const ReadOutcome read =
      readfile({.folder = Folder(),
                .file = file.filename(),
                .shown = "import/busy.csv",
                .separator = ';',
                .largest_mb = 1,
                .read_bytes = [&](platform::HeldFile& in, std::size_t most) {
                  auto bytes = in.ReadUpTo(most);
                  Rewrite(file, kHeader + "A-" + std::to_string(++reads) + ";T1\n");
                  return bytes;
                }});
  EXPECT_FALSE(read.rows);
  EXPECT_EQ(read.failure, ReadFailure::kRetryLater);
  EXPECT_EQ(read.message, "cannot read input file import/busy.csv: it changes while it is read");
}

// Only rows added behind the ones read count as grown; any change to what
// was read is another file.
TEST(ReadRows, GrownMeansTheBytesReadAndMoreBehindThem) {
  const std::string first = kHeader + "A-1;T1\nA-2;T2\n";
  const struct Case {
    const char* name;
    std::string then;
    bool grown;
  } cases[] = {
      {"unchanged", first, false},
      {"rows appended", first + "A-3;T3\n", true},
      {"longer, a first row changed", kHeader + "X-1;T1\nA-2;T2\nA-3;T3\n", false},
      {"same size, other bytes", kHeader + "B-1;T1\nB-2;T2\n", false},
      {"shorter", kHeader + "A-1;T1\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = Scratch("grown.csv");
    Write(file, first);
    const ReadOutcome read = readfile({.folder = Folder(),
                                       .file = file.filename(),
                                       .shown = "import/grown.csv",
                                       .separator = ';',
                                       .largest_mb = 1});
    ASSERT_TRUE(read.rows) << read.message;
    if (c.then != first) Rewrite(file, c.then);
    EXPECT_EQ(GrewSince(*Folder(), file.filename(), *read.rows), c.grown);
  }
}

TEST(ReadRows, AnotherFileUnderTheNameHasNotGrown) {
  const fs::path file = Scratch("replaced.csv");
  const std::string first = kHeader + "A-1;T1\n";
  Write(file, first);
  const ReadOutcome read = readfile({.folder = Folder(),
                                     .file = file.filename(),
                                     .shown = "import/replaced.csv",
                                     .separator = ';',
                                     .largest_mb = 1});
  ASSERT_TRUE(read.rows) << read.message;
  const fs::path other = Scratch("replacement.csv");
  Write(other, first + "A-2;T2\n");
  fs::rename(other, file);
  EXPECT_FALSE(GrewSince(*Folder(), file.filename(), *read.rows));
}

}  // namespace
}  // namespace importer
