// RunProcess on Windows. The children are this test program itself, which
// becomes a small tool when LUMEPORT_TEST_CHILD is set in its environment
// (checked before GoogleTest starts). Its first argument says what it does:
// "echo" prints the other arguments as the C runtime parsed them, each
// followed by "|"; "flood" writes 200000 bytes and some standard error;
// "sleep" waits 10 s; "exit" ends with the code in the second argument. Any
// other first argument is left to the other tests of the program (the rows
// tool's stand-in).

// clang-format off
#include <windows.h>  // before <shellapi.h>, which needs its types
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

const bool kIsChild = [] {
  if (std::getenv("LUMEPORT_TEST_CHILD") == nullptr) return false;
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::string mode = count > 1 ? win32::Narrow(args[1]) : "";
  UINT code = 0;
  if (mode == "echo") {
    std::string out;
    for (int i = 2; i < count; ++i) out += win32::Narrow(args[i]) + "|";
    std::fwrite(out.data(), 1, out.size(), stdout);
  } else if (mode == "flood") {
    std::string chunk(10000, 'x');
    for (int i = 0; i < 20; ++i) std::fwrite(chunk.data(), 1, chunk.size(), stdout);
    std::fputs("err", stderr);
  } else if (mode == "sleep") {
    ::Sleep(10000);
  } else if (mode == "exit") {
    if (count > 2) code = static_cast<UINT>(std::wcstoul(args[2], nullptr, 0));
  } else {
    return false;
  }
  std::fflush(stdout);
  ::ExitProcess(code);
}();

std::filesystem::path Self() {
  wchar_t path[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, n));
}

// Every child of the tests below is the tool.
class ChildEnvironment : public testing::Environment {
 public:
  void SetUp() override { ::SetEnvironmentVariableW(L"LUMEPORT_TEST_CHILD", L"1"); }
  void TearDown() override { ::SetEnvironmentVariableW(L"LUMEPORT_TEST_CHILD", nullptr); }
};
const auto* const kChildEnvironment = testing::AddGlobalTestEnvironment(new ChildEnvironment);

std::vector<std::string> With(std::string mode, std::vector<std::string> args) {
  args.insert(args.begin(), std::move(mode));
  return args;
}

TEST(RunProcess, ArgumentsArriveOneByOneAndUnchanged) {
  // The cases of the command-line quoting rules: blanks and tabs, quotes,
  // backslashes before a quote and at the end, empty values, non-ASCII text.
  std::vector<std::string> args = {
      "a b",        "",     "\"q\"",     "back\\slash",         "end\\",
      "end\\\\",    "\\\"", "x\\\\\"y",  "tab\there",           "Größe €",
      "%PATH% & |", "\"",   "a\"b c\"d", "C:\\pfad mit blank\\"};
  auto result = RunProcess(Self(), With("echo", args));
  ASSERT_TRUE(result.ok()) << result.error();
  std::string expected;
  for (const auto& arg : args) expected += arg + "|";
  EXPECT_EQ(result->output, expected);
  EXPECT_EQ(result->exit_code, 0);
}

TEST(RunProcess, CapturesAllOutputAndTheExitCode) {
  auto result = RunProcess(Self(), {"flood"});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->output.size(), 200000u);  // standard error is not in it
}

TEST(RunProcess, OutputBeyondTheKeptPartIsReadAndCounted) {
  ProcessOptions options;
  options.keep_output = 1000;
  auto result = RunProcess(Self(), {"flood"}, options);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->output, std::string(1000, 'x'));
  EXPECT_EQ(result->output_dropped, 200000u - 1000u);
}

TEST(RunProcess, ExitCodesArriveWhole) {
  auto result = RunProcess(Self(), {"exit", "7"});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->exit_code, 7);
}

TEST(RunProcess, ExitCodesAboveTheDecimalRangeAreShownInHex) {
  auto result = RunProcess(Self(), {"exit", "0xC0000005"});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->exited);
  EXPECT_EQ(ExitText(result.value()), "exit status 0xc0000005");
}

TEST(RunProcess, StartFailureIsAnErrorNamingTheProgram) {
  auto result = RunProcess("C:\\nonexistent\\tool.exe", {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("fork/exec C:\\nonexistent\\tool.exe: ", 0), 0u) << result.error();
}

TEST(RunProcess, ABareNameIsSearchedOnThePathButNotInTheCurrentFolder) {
  auto folder = std::filesystem::temp_directory_path() / "lumeport-path-test";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(Self(), folder / "lumeport-probe.exe",
                             std::filesystem::copy_options::overwrite_existing);
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  auto from_current_folder = RunProcess("lumeport-probe", {"echo", "x"});
  std::filesystem::current_path(previous);
  EXPECT_FALSE(from_current_folder.ok());

  wchar_t path[32767];
  DWORD n = ::GetEnvironmentVariableW(L"PATH", path, 32767);
  std::wstring old_path(path, n);
  ::SetEnvironmentVariableW(L"PATH", (folder.native() + L";" + old_path).c_str());
  auto from_path = RunProcess("lumeport-probe", {"echo", "x"});
  ::SetEnvironmentVariableW(L"PATH", old_path.c_str());
  ASSERT_TRUE(from_path.ok()) << from_path.error();
  EXPECT_EQ(from_path->output, "x|");
  std::filesystem::remove_all(folder);
}

TEST(RunProcess, NotWaitingReturnsAtOnce) {
  auto started = std::chrono::steady_clock::now();
  ProcessOptions options;
  options.wait = false;
  options.hidden_window = true;
  auto result = RunProcess(Self(), {"sleep"}, options);
  ASSERT_TRUE(result.ok()) << result.error();
  // The child sleeps 10 s; a start that waited for it would take that long.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
}

// Children started at the same moment on another thread must not inherit
// this child's pipe: each capture ends when its own child ends, not when one
// of the others (which sleep 10 s) does.
TEST(RunProcess, ACaptureEndsWithItsOwnChildWhileOthersStart) {
  ProcessOptions no_wait;
  no_wait.wait = false;
  auto spawner = std::async(std::launch::async, [&] {
    for (int i = 0; i < 10; ++i) {
      if (!RunProcess(Self(), {"sleep"}, no_wait).ok()) return false;
    }
    return true;
  });
  for (int i = 0; i < 10; ++i) {
    auto started = std::chrono::steady_clock::now();
    auto quick = RunProcess(Self(), {"echo", "q"});
    ASSERT_TRUE(quick.ok()) << quick.error();
    EXPECT_EQ(quick->output, "q|");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << "capture " << i;
  }
  EXPECT_TRUE(spawner.get());
}

}  // namespace
}  // namespace platform
