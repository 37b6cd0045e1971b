#include <gtest/gtest.h>

#include "platform/process.h"

namespace platform {
namespace {

TEST(RunProcess, ArgumentsArriveOneByOneAndUnchanged) {
  std::vector<std::string> args = {"-c", "printf '%s|' \"$@\"", "sh", "a b", "", "\"q\"",
                                   "back\\slash", "Größe", "$HOME;`x`"};
  auto result = RunProcess("sh", args);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->output, "a b||\"q\"|back\\slash|Größe|$HOME;`x`|");
}

TEST(RunProcess, CapturesAllOutputAndTheExitCode) {
  auto result = RunProcess("sh", {"-c", "head -c 200000 /dev/zero; echo err >&2; exit 7"});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->exit_code, 7);
  EXPECT_EQ(result->output.size(), 200000u);  // standard error is not in it
}

TEST(RunProcess, OutputBeyondTheKeptPartIsReadAndCounted) {
  ProcessOptions options;
  options.keep_output = 1000;
  // 300 MB would block the child on the pipe if it were not read to the end.
  auto result = RunProcess("sh", {"-c", "head -c 300000000 /dev/zero; exit 3"}, options);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(result->output, std::string(1000, '\0'));
  EXPECT_EQ(result->output_dropped, 300000000u - 1000u);
}

TEST(RunProcess, StartFailureIsAnError) {
  auto result = RunProcess("/nonexistent/tool.exe", {});
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("/nonexistent/tool.exe"), std::string::npos);
}

TEST(RunProcess, SignalDeathIsNotAnExitCode) {
  auto result = RunProcess("sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result->exited);
  EXPECT_EQ(ExitText(result.value()), "signal: 9");
}

}  // namespace
}  // namespace platform
