/*
 * Runs real children through sh to check both ways of starting one: RunProcess, which collects
 * everything until the end, and StartPipedProcess, which allows a conversation first. The cases
 * cover arguments, output limits, exit codes, signals and failed starts.
 */
#include <gtest/gtest.h>

#include "platform/process.h"

namespace platform {
namespace {

TEST(RunProcess, ArgumentsArriveOneByOneAndUnchanged) {
  // The "sh" after the script becomes $0, so "$@" starts at "a b". The bar after each argument
  // makes the empty one visible as "||".
  std::vector<std::string> args = {"-c",    "printf '%s|' \"$@\"", "sh",    "a b",      "",
                                   "\"q\"", "back\\slash",         "Größe", "$HOME;`x`"};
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

// The path must be in the error, so that the message tells which program failed.
TEST(RunProcess, StartFailureIsAnError) {
  auto result = RunProcess("/nonexistent/tool.exe", {});
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("/nonexistent/tool.exe"), std::string::npos);
}

TEST(RunProcess, SignalDeathIsNotAnExitCode) {
  // $$ is the shell's own process number, so the shell itself dies by the signal.
  auto result = RunProcess("sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result->exited);
  EXPECT_EQ(ExitText(result.value()), "signal: 9");
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(PipedProcess, TalksBothWaysAndEndsWhenItsInputCloses) {
  auto child =
      StartPipedProcess("sh", {"-c", "while read l; do echo \"got $l\"; done; echo bye; exit 4"});
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE((*child)->Write("a b\n").ok());
  char buffer[64];
  std::string got;
  // One read may return only part of the line, so reading goes on until the newline arrives.
  while (got.find('\n') == std::string::npos) {
    const std::size_t n = (*child)->Read(buffer, sizeof buffer);
    ASSERT_GT(n, 0u);
    got.append(buffer, n);
  }
  EXPECT_EQ(got, "got a b\n");
  // Wait closes the input, which ends the child's loop. It then prints "bye" and a newline, 4
  // bytes: 2 are kept and 2 counted as dropped.
  ProcessResult end = (*child)->Wait(2);
  EXPECT_EQ(end.exit_code, 4);
  EXPECT_EQ(end.output, "by");
  EXPECT_EQ(end.output_dropped, 2u);
}

TEST(PipedProcess, WritingToAChildThatEndedFailsWithoutEndingThisProcess) {
  auto child = StartPipedProcess("sh", {"-c", "exit 2"});
  ASSERT_TRUE(child.ok());
  // 1 MiB is more than a pipe holds by default, so the write cannot finish before the child ends.
  EXPECT_FALSE((*child)->Write(std::string(1 << 20, 'x')).ok());
  // A read of size 0 adds nothing, so the sum is the exit code.
  EXPECT_EQ((*child)->Read(nullptr, 0) + (*child)->Wait(0).exit_code, 2u);
}

TEST(PipedProcess, StartFailureIsAnError) {
  auto child = StartPipedProcess("/nonexistent/tool.exe", {});
  ASSERT_FALSE(child.ok());
  EXPECT_NE(child.error().find("/nonexistent/tool.exe"), std::string::npos);
}

}  // namespace
}  // namespace platform
