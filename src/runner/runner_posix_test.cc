#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runner/runner.h"

namespace runner {
namespace {

namespace fs = std::filesystem;

// A working folder of its own with `script` as a tool of one's own (nine
// arguments, one process per row) at .tmp/runner.exe; the test runs in it.
class ToolOfOnesOwn : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / "runner_alone";
    fs::remove_all(folder_);
    fs::create_directories(folder_ / ".tmp");
    fs::permissions(folder_, fs::perms::owner_all);
    fs::permissions(folder_ / ".tmp", fs::perms::owner_all);
    was_ = fs::current_path();
    fs::current_path(folder_);
  }
  void TearDown() override { fs::current_path(was_); }
  void Install(const std::string& script) {
    const fs::path tool = ToolPath(folder_);
    std::ofstream(tool, std::ios::trunc) << "#!/bin/sh\n" << script << "\n";
    fs::permissions(tool, fs::perms::owner_all);
  }
  fs::path folder_, was_;
};

const Job kJob{.host = "h", .user_key = 1, .order = "A-1", .date = "05.03.2024"};

// Only a tool that ends by itself with 0 wrote its row, and one that exits
// with another code was refused; one ended by a signal may have been ended
// after it wrote the row, so that its row is in doubt, never refused.
TEST_F(ToolOfOnesOwn, OnlyAnExitCodeOfZeroIsWritten) {
  const struct Case {
    const char* name;
    std::string script;
    Outcome outcome;
  } cases[] = {
      {"exit 0", "exit 0", Outcome::kWritten},
      {"exit 1", "echo 'order unknown'; exit 1", Outcome::kRefused},
      {"killed", "kill -KILL $$", Outcome::kUnknown},
      {"ended by a signal it does not catch", "kill -TERM $$", Outcome::kUnknown},
      {"aborted", "kill -ABRT $$", Outcome::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install(c.script);
    Runner tool = New();
    const RowResult result = tool.Run(kJob, "row 1 of import/a.csv", nullptr);
    EXPECT_EQ(result.outcome, c.outcome) << result.why;
  }
}

}  // namespace
}  // namespace runner
