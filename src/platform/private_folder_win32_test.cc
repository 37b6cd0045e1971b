// Moves of import files by a handle to the target folder: they never
// replace, tell a file its writer still holds, refuse what is no folder, and
// keep the name exactly.

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <random>
#include <string>

#include "platform/files.h"
#include "platform/private_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder under the temporary one, with a random number in its name,
// holding an empty archive folder and one source file whose content is "rows".
class MoveDurablyTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lumeport-move-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_ / "archive");
    ASSERT_TRUE(WriteWholeFile(dir_ / L"Größe.csv", "rows", 0600).ok());
  }
  void TearDown() override {
    // With an error code, a removal that fails does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(MoveDurablyTest, MovesUnderTheNameAsItStands) {
  for (const wchar_t* name : {L"2027-01-02T061000-Größe.csv", L"COM1.csv"}) {
    SCOPED_TRACE(fs::path(name).string());
    const fs::path from = dir_ / L"Größe.csv";
    // Starts out true, so the check after the move proves that a successful move clears it.
    bool in_use = true;
    Status moved = MoveDurably(from, dir_ / "archive" / name, &in_use);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_FALSE(in_use);
    EXPECT_FALSE(fs::exists(from));
    auto read = ReadWholeFile(dir_ / "archive" / name);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), "rows");
    // Puts the file back under its first name, since the next round moves the same source again.
    ASSERT_TRUE(MoveDurably(dir_ / "archive" / name, from).ok());
  }
}

TEST_F(MoveDurablyTest, RefusesWithoutTouchingEitherFile) {
  ASSERT_TRUE(WriteWholeFile(dir_ / "archive" / "taken.csv", "earlier", 0600).ok());
  ASSERT_TRUE(WriteWholeFile(dir_ / "plain", "a file", 0600).ok());
  struct Case {
    const char* name;
    fs::path to;
    const char* says;
  };
  const Case cases[] = {
      {"an existing target", dir_ / "archive" / "taken.csv", ""},
      {"a target folder that is a file", dir_ / "plain" / "x.csv", "no folder"},
      {"a target folder that is missing", dir_ / "gone" / "x.csv", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status moved = MoveDurably(dir_ / L"Größe.csv", c.to);
    ASSERT_FALSE(moved.ok());
    EXPECT_NE(moved.error().find(c.says), std::string::npos) << moved.error();
    // All cases share this one source, so it must still be there, unchanged, after each refusal.
    EXPECT_EQ(ReadWholeFile(dir_ / L"Größe.csv").value_or(""), "rows");
  }
  EXPECT_EQ(ReadWholeFile(dir_ / "archive" / "taken.csv").value_or(""), "earlier");
}

// Its writer holds it without letting it be deleted: too early, not broken.
TEST_F(MoveDurablyTest, AFileItsWriterHoldsIsInUse) {
  const fs::path file = dir_ / L"Größe.csv";
  // FILE_SHARE_DELETE is left out of the share mode: while this handle is open, no one else can
  // open the file with the delete access that a rename needs.
  HANDLE held = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  bool in_use = false;
  EXPECT_FALSE(MoveDurably(file, dir_ / "archive" / "x.csv", &in_use).ok());
  EXPECT_TRUE(in_use);
  ::CloseHandle(held);
  // The same move again with only the handle closed; in_use is still true from the refusal, so the
  // call itself must set it back.
  EXPECT_TRUE(MoveDurably(file, dir_ / "archive" / "x.csv", &in_use).ok());
  EXPECT_FALSE(in_use);
}

}  // namespace
}  // namespace platform
