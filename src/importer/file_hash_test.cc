#include "importer/file_hash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "util/sha256.h"

namespace importer {
namespace {

namespace fs = std::filesystem;

// Reads come in whatever pieces the system gives.
TEST(QuickSum, PiecesGiveTheSumOfTheWhole) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 13));
  for (std::size_t piece : {1, 3, 7, 8, 9, 31, 32, 33, 64, 299}) {
    QuickSum sum;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      sum.Update(std::string_view(bytes).substr(at, piece));
    }
    EXPECT_EQ(sum.Value(), QuickSumOf(bytes)) << "pieces of " << piece;
  }
}

// What a writer still at work does to a file between two reads: one byte
// changed, bytes added at the end, zeros added, the file cut.
TEST(QuickSum, TellsChangedBytesApart) {
  const std::string original = "Order;Tracking\r\nAU-1;123\r\nAU-2;456\r\n";
  const std::string changed[] = {
      "Order;Tracking\r\nAU-1;123\r\nAU-2;457\r\n",
      original + "AU-3;789\r\n",
      original + std::string(8, '\0'),
      original + std::string(1, '\0'),
      original.substr(0, original.size() - 2),
      "",
  };
  for (const std::string& other : changed) {
    EXPECT_NE(QuickSumOf(other), QuickSumOf(original)) << other;
  }
}

class HashOfUnchangedFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("file-hash-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& bytes) {
    const fs::path file = dir_ / "import.csv";
    EXPECT_TRUE(platform::WriteWholeFile(file, bytes, 0644).ok());
    return file;
  }

  std::unique_ptr<platform::HeldFolder> Held() {
    return std::move(platform::HeldFolder::Open(dir_, platform::Links::kRefuse)).value();
  }

  fs::path dir_;
};

TEST_F(HashOfUnchangedFileTest, GivesTheHashOfTheBytesReadBefore) {
  // Larger than one piece of the second read.
  std::string bytes(200'000, 'x');
  for (std::size_t i = 0; i < bytes.size(); i += 97) bytes[i] = '\n';
  const fs::path file = Write(bytes);
  auto hash = HashOfUnchangedFile(*Held(), file.filename(), QuickSumOf(bytes), bytes.size());
  ASSERT_TRUE(hash.ok()) << hash.error();
  EXPECT_EQ(hash.value(), util::Sha256Hex(bytes));
}

TEST_F(HashOfUnchangedFileTest, RefusesAFileThatChangedSinceTheFirstRead) {
  const std::string first = "Order;Tracking\nAU-1;123\n";
  const fs::path file = Write(first + "AU-2;456\n");
  auto hash = HashOfUnchangedFile(*Held(), file.filename(), QuickSumOf(first), first.size());
  ASSERT_FALSE(hash.ok());
  EXPECT_EQ(hash.error(), "it changed while it was read");
}

TEST_F(HashOfUnchangedFileTest, NamesTheFileItCannotOpen) {
  auto hash = HashOfUnchangedFile(*Held(), "gone.csv", 0, 0);
  ASSERT_FALSE(hash.ok());
  EXPECT_NE(hash.error().find("gone.csv"), std::string::npos) << hash.error();
}

}  // namespace
}  // namespace importer
