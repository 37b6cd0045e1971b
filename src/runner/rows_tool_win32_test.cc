// The rows tool on Windows. The tool is this test program itself, which
// speaks the ERP write tool's rows form when its first argument is the rows
// form's marker (checked before GoogleTest starts).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "runner/rows_framing.h"
#include "runner/rows_tool.h"
#include "runner/runner.h"

namespace runner {
namespace {

// One field of the rows form from standard input; false at its end.
bool ReadField(std::string* value) {
  std::size_t length = 0;
  for (int c; (c = std::getchar()) != ':';) {
    if (c == EOF) return false;
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  value->resize(length);
  if (std::fread(value->data(), 1, length, stdin) != length) return false;
  return std::getchar() == ',';
}

void WriteField(const std::string& value) {
  std::printf("%zu:", value.size());
  std::fwrite(value.data(), 1, value.size(), stdout);
  std::putchar(',');
}

// Speaks the ERP write tool's rows form: takes the five settings, then for
// each row of four values says that it holds it, waits for the go-ahead and
// answers. The order reference "ok" is written; any other is refused with
// all values and the password joined by "|", so that the test sees what
// arrived; "crash" ends the process with code 3 in the middle of its answer,
// and "hang" stops in the middle of it.
void ServeRows() {
  platform::InitConsoleStreams();
  std::string settings[5], row[4];
  for (auto& value : settings) {
    if (!ReadField(&value)) return;
  }
  for (;;) {
    for (auto& value : row) {
      if (!ReadField(&value)) return;
    }
    WriteField(std::string(kReadWord));
    std::fflush(stdout);
    std::string go;
    if (!ReadField(&go) || go != kWriteWord) return;
    if (row[0] == "hang") {
      std::fputs("1:", stdout);
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::minutes(5));
    }
    if (row[0] == "crash") {
      std::fputs("1:1,", stdout);
      std::fflush(stdout);
      platform::ExitProcess(3);
    }
    WriteField(row[0] == "ok" ? "0" : "1");
    WriteField(row[0] == "ok" ? ""
                              : row[0] + "|" + row[1] + "|" + row[2] + "|" + row[3] + "|" +
                                    settings[3] + "|" + settings[4]);
    std::fflush(stdout);
  }
}

// The program started with the rows form's marker as its first argument.
const std::vector<std::string> kArguments = platform::CommandLineArguments(0, nullptr);
const bool kIsRowsChild = [] {
  if (kArguments.size() < 2 || kArguments[1] != kRowsFormMarker) return false;
  ServeRows();
  std::fflush(stdout);
  platform::ExitProcess(0);
}();

// The rows form through Windows pipes: values arrive whole, answers come
// back whole, and a tool that ends in the middle of its answer leaves the
// row unknown.
TEST(RowsTool, RowsAndAnswersTravelWholeThroughThePipes) {
  auto tool = RowsTool::Start(std::filesystem::absolute(kArguments[0]), 64 * 1024);
  ASSERT_TRUE(tool.ok()) << tool.error();
  Job job{.host = "srv\\SQL 1", .password = "pa ss\"w", .user_key = -5, .order = "ok"};
  RowsToolReply written = (*tool)->Write(job, {});
  EXPECT_EQ(written.outcome, Outcome::kWritten) << written.why;
  EXPECT_EQ(written.answer.output, "");

  job.order = "A \"1\"\r\nzwei";
  job.date = "";
  job.tracking_code = "\tTRK\t";
  job.shipping_info = "Größe: 2 Pakete, „gut“ 1:0,";
  RowsToolReply refused = (*tool)->Write(job, {});
  EXPECT_EQ(refused.outcome, Outcome::kRefused) << refused.why;
  EXPECT_EQ(refused.answer.output,
            "A \"1\"\r\nzwei||\tTRK\t|Größe: 2 Pakete, „gut“ 1:0,|pa ss\"w|-5");
  EXPECT_FALSE((*tool)->ended());

  job.order = "crash";
  RowsToolReply crashed = (*tool)->Write(job, {});
  EXPECT_EQ(crashed.outcome, Outcome::kUnknown);
  EXPECT_NE(crashed.why.find("(exit status 3)\n1:1,"), std::string::npos) << crashed.why;
  EXPECT_TRUE((*tool)->ended());
}

// A tool that stops answering is ended after the limit: the pipe's read
// returns once the process is gone, and the row is unknown.
TEST(RowsTool, AToolThatStopsAnsweringIsEndedAfterTheLimit) {
  auto tool = RowsTool::Start(std::filesystem::absolute(kArguments[0]), 64 * 1024);
  ASSERT_TRUE(tool.ok()) << tool.error();
  int slow = 0;
  RowsToolReply reply = (*tool)->Write(
      {.host = "h", .order = "hang"}, {},
      {.slow_after = std::chrono::milliseconds(100),
       .give_up_after = std::chrono::milliseconds(1000),
       .on_slow = [&](std::chrono::milliseconds) { ++slow; }});
  EXPECT_EQ(reply.outcome, Outcome::kNoAnswer) << reply.why;
  EXPECT_EQ(slow, 1);
  EXPECT_NE(reply.why.find("gave no answer for the row for 1 second and was ended"),
            std::string::npos)
      << reply.why;
  EXPECT_TRUE((*tool)->ended());
}

}  // namespace
}  // namespace runner
