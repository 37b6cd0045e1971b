#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/files.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class ReadWholeFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lumeport-files-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(ReadWholeFileTest, GivesEveryByte) {
  std::string big;
  for (int i = 0; i < 200'001; ++i) big += static_cast<char>(i * 7 % 251);
  for (const std::string& bytes : {std::string(), std::string("x"), std::string(65536, 'y'), big}) {
    auto read = ReadWholeFile(Write("f", bytes));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), bytes) << "size " << bytes.size();
  }
}

// Into a buffer that is not cleared first, and for big files backed by
// huge pages: the bytes of the file and nothing else.
TEST_F(ReadWholeFileTest, BytesGivesEveryByte) {
  std::string big;
  for (int i = 0; i < 9'000'001; ++i) big += static_cast<char>(i * 7 % 251);
  for (const std::string& bytes : {std::string(), std::string("x"), std::string(65536, 'y'), big}) {
    auto read = ReadWholeFileBytes(Write("f", bytes));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_TRUE(read->view() == bytes) << "size " << bytes.size() << " read " << read->size();
  }
}

// Files of the /proc kind report no size and still have content.
TEST_F(ReadWholeFileTest, ReadsFilesThatReportNoSize) {
  auto read = ReadWholeFile("/proc/self/status");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_NE(read->find("VmRSS"), std::string::npos);
  auto bytes = ReadWholeFileBytes("/proc/self/status");
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_NE(bytes->view().find("VmRSS"), std::string::npos);
}

TEST_F(ReadWholeFileTest, MissingFileIsAnError) {
  auto read = ReadWholeFile(dir_ / "missing.csv");
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().find("missing.csv"), std::string::npos);
  auto bytes = ReadWholeFileBytes(dir_ / "missing.csv");
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), read.error());
}

}  // namespace
}  // namespace platform
