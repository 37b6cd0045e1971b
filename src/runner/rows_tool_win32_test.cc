// The rows tool on Windows. The tool is this test program itself, which
// speaks the ERP write tool's rows form when LUMEPORT_ROWS_CHILD is set in its
// environment and its first argument is the rows form's marker (checked
// before GoogleTest starts).

// clang-format off
#include <windows.h>  // before <shellapi.h>, which needs its types
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process.h"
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

// Speaks the ERP write tool's rows form: takes the five settings, then
// answers each row of four values. The order reference "ok" is written; any
// other is refused with all values and the password joined by "|", so that
// the test sees what arrived; "crash" ends the process with code 3 in the
// middle of its answer.
void ServeRows() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::string settings[5], row[4];
  for (auto& value : settings) {
    if (!ReadField(&value)) return;
  }
  for (;;) {
    for (auto& value : row) {
      if (!ReadField(&value)) return;
    }
    if (row[0] == "crash") {
      std::fputs("1:1,", stdout);
      std::fflush(stdout);
      ::ExitProcess(3);
    }
    WriteField(row[0] == "ok" ? "0" : "1");
    WriteField(row[0] == "ok" ? ""
                              : row[0] + "|" + row[1] + "|" + row[2] + "|" + row[3] + "|" +
                                    settings[3] + "|" + settings[4]);
    std::fflush(stdout);
  }
}

const bool kIsRowsChild = [] {
  if (std::getenv("LUMEPORT_ROWS_CHILD") == nullptr) return false;
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  const std::string marker = kRowsFormMarker;
  if (count < 2 || std::wstring(args[1]) != std::wstring(marker.begin(), marker.end())) {
    return false;
  }
  ServeRows();
  std::fflush(stdout);
  ::ExitProcess(0);
}();

std::filesystem::path Self() {
  wchar_t path[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, n));
}

// The rows form through Windows pipes: values arrive whole, answers come
// back whole, and a tool that ends in the middle of a row gives its end.
TEST(RowsTool, RowsAndAnswersTravelWholeThroughThePipes) {
  ::SetEnvironmentVariableW(L"LUMEPORT_ROWS_CHILD", L"1");
  auto tool = RowsTool::Start(Self(), 64 * 1024);
  ::SetEnvironmentVariableW(L"LUMEPORT_ROWS_CHILD", nullptr);
  ASSERT_TRUE(tool.ok()) << tool.error();
  Job job{.host = "srv\\SQL 1", .password = "pa ss\"w", .user_key = -5, .order = "ok"};
  platform::ProcessResult written = (*tool)->Write(job);
  EXPECT_EQ(written.exit_code, 0);
  EXPECT_EQ(written.output, "");

  job.order = "A \"1\"\r\nzwei";
  job.date = "";
  job.tracking_code = "\tTRK\t";
  job.shipping_info = "Größe: 2 Pakete, „gut“ 1:0,";
  platform::ProcessResult refused = (*tool)->Write(job);
  EXPECT_TRUE(refused.exited);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.output, "A \"1\"\r\nzwei||\tTRK\t|Größe: 2 Pakete, „gut“ 1:0,|pa ss\"w|-5");
  EXPECT_FALSE((*tool)->ended());

  job.order = "crash";
  platform::ProcessResult crashed = (*tool)->Write(job);
  EXPECT_EQ(crashed.exit_code, 3);
  EXPECT_EQ(crashed.output, "1:1,");
  EXPECT_TRUE((*tool)->ended());
}

}  // namespace
}  // namespace runner
