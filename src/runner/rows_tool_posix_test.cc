#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "runner/rows_framing.h"
#include "runner/rows_tool.h"
#include "runner/runner.h"

namespace runner {
namespace {

namespace fs = std::filesystem;

// A tool that speaks as `script` says, whatever it is sent.
fs::path Tool(const std::string& name, const std::string& script) {
  fs::path path = fs::path(::testing::TempDir()) / ("rows_tool_" + name);
  std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

const Job kJob{.host = "h", .order = "A-1", .date = "05.03.2024"};

// The bytes of the first request (settings and row) and of each later one.
const std::size_t kRowBytes = (Field("A-1") + Field("05.03.2024") + Field("") + Field("")).size();
const std::size_t kFirstBytes =
    (Field("h") + Field("") + Field("") + Field("") + Field("0")).size() + kRowBytes;
// The go-ahead.
const std::size_t kWriteBytes = Field(kWriteWord).size();

TEST(RowsTool, ARowIsWrittenOrRefusedOnlyByOneCleanAnswerAfterTheGoAhead) {
  // The tool reads each request whole, says it holds the row, waits for the
  // go-ahead and answers; `got` records what came after its word.
  const fs::path got = fs::path(::testing::TempDir()) / "rows_tool_got";
  fs::remove(got);
  auto tool = RowsTool::Start(
      Tool("answers", fmt::format("head -c {0} >/dev/null; printf '4:read,'; head -c {2} >'{3}'; "
                                  "printf '1:0,0:,'; head -c {1} >/dev/null; printf '4:read,'; "
                                  "head -c {2} >/dev/null; printf '1:1,4:a\\nb\\n,'; "
                                  "exec cat >/dev/null",
                                  kFirstBytes, kRowBytes, kWriteBytes, got.string())),
      1000);
  ASSERT_TRUE(tool.ok()) << tool.error();
  int guards = 0;
  std::string before_go = "unread";
  RowsToolReply first = (*tool)->Write(kJob, [&] {
    ++guards;
    std::ifstream in(got);
    before_go.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return Status{};
  });
  EXPECT_EQ(first.outcome, Outcome::kWritten) << first.why;
  EXPECT_EQ(before_go, "") << "the guard runs before the go-ahead is sent";
  RowsToolReply second = (*tool)->Write(kJob, [&] {
    ++guards;
    return Status{};
  });
  EXPECT_EQ(second.outcome, Outcome::kRefused) << second.why;
  EXPECT_EQ(std::tuple(second.answer.exit_code, second.answer.output), std::tuple(1, "a\nb\n"));
  EXPECT_EQ(guards, 2);
  EXPECT_FALSE((*tool)->ended());
}

TEST(RowsTool, AnythingButOneAnswerIsNeverAGuess) {
  const std::string read = fmt::format("head -c {} >/dev/null; printf '4:read,'; ", kFirstBytes);
  const std::string go = fmt::format("head -c {} >/dev/null; ", kWriteBytes);
  struct Case {
    const char* name;
    std::string script;
    Outcome outcome;
    std::string in_why;
  };
  const Case cases[] = {
      // Before the go-ahead the tool has not touched the ERP.
      {"ends before it reads the row", "printf 'assembly is not valid\\n'; exit 1",
       Outcome::kNotWritten, "exit status 1)\nassembly is not valid\n"},
      // Whether the tool ends before or after the row reached it, it never
      // took it.
      {"ends without a word", "exit 0", Outcome::kNotWritten, "(exit status 0)"},
      // In one write, so that the byte comes with the word and not after the
      // go-ahead (which would make it a stray byte after the go-ahead).
      {"says more than its word",
       fmt::format("head -c {} >/dev/null; printf '4:read,x'; exit 0", kFirstBytes),
       Outcome::kNotWritten, "4:read,x"},
      {"answers instead of its word", "printf '1:0,0:,'; exit 0", Outcome::kNotWritten, "1:0,0:,"},
      // After it, only an answer decides.
      {"killed in the middle of its answer", read + go + "printf '1:1,9:half'; kill -9 $$",
       Outcome::kUnknown, "(signal: 9)\n1:1,9:half"},
      {"dies after the go-ahead", read + go + "exit 0", Outcome::kUnknown, "exit status 0"},
      {"stray bytes before the answer", read + go + "printf 'oops1:0,0:,'; exit 0",
       Outcome::kUnknown, "oops"},
      {"stray bytes after the answer", read + go + "printf '1:0,0:,\\n'; exit 0", Outcome::kUnknown,
       "1:0,0:,\n"},
      {"two answers at once", read + go + "printf '1:0,0:,1:0,0:,'; exit 0", Outcome::kUnknown,
       "1:0,0:,1:0,0:,"},
      {"an answer code it does not know", read + go + "printf '1:7,0:,'; exit 0", Outcome::kUnknown,
       "no clean answer"},
      {"the next answer code", read + go + "printf '1:3,0:,'; exit 0", Outcome::kUnknown,
       "no clean answer"},
      {"output beyond the kept part", read + go + "printf 'x%.0s' $(seq 40); exit 1",
       Outcome::kUnknown, "\n" + std::string(30, 'x') + "\n[10 more bytes"},
  };
  for (const Case& c : cases) {
    auto tool = RowsTool::Start(Tool("ends", c.script), 30);
    ASSERT_TRUE(tool.ok()) << tool.error();
    RowsToolReply reply = (*tool)->Write(kJob, [] { return Status{}; });
    EXPECT_EQ(reply.outcome, c.outcome) << c.name << ": " << reply.why;
    EXPECT_NE(reply.why.find(c.in_why), std::string::npos) << c.name << ": " << reply.why;
    EXPECT_TRUE((*tool)->ended()) << c.name;
  }
}

TEST(RowsTool, AnErpThatCannotBeOpenedIsNoRefusalAndTheToolGoesOn) {
  auto tool = RowsTool::Start(
      Tool("unreachable",
           fmt::format("head -c {} >/dev/null; printf '4:read,'; head -c {} >/dev/null; "
                       "printf '1:2,31:keine Verbindung zur Datenbank\n,'; exec cat >/dev/null",
                       kFirstBytes, kWriteBytes)),
      1000);
  ASSERT_TRUE(tool.ok());
  RowsToolReply reply = (*tool)->Write(kJob, [] { return Status{}; });
  EXPECT_EQ(reply.outcome, Outcome::kUnreachable);
  EXPECT_EQ(reply.why, "keine Verbindung zur Datenbank");
  EXPECT_FALSE((*tool)->ended());
}

TEST(RowsTool, AToolWithoutAnAnswerIsEndedAfterTheLimitAndTheRowIsUnknown) {
  auto tool = RowsTool::Start(
      Tool("stuck", fmt::format("head -c {} >/dev/null; printf '4:read,'; head -c {} >/dev/null; "
                                "printf '1:'; exec sleep 60",
                                kFirstBytes, kWriteBytes)),
      1000);
  ASSERT_TRUE(tool.ok());
  int slow = 0;
  const auto began = std::chrono::steady_clock::now();
  RowsToolReply reply = (*tool)->Write(
      kJob, [] { return Status{}; },
      {.slow_after = std::chrono::milliseconds(100),
       .give_up_after = std::chrono::milliseconds(1000),
       .on_slow = [&](std::chrono::milliseconds) { ++slow; }});
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  EXPECT_EQ(reply.outcome, Outcome::kNoAnswer);
  EXPECT_EQ(slow, 1);
  EXPECT_EQ(reply.why,
            "the ERP write tool gave no answer for the row for 1 second and was ended (signal: "
            "9)\n1:");
  EXPECT_TRUE((*tool)->ended());
}

TEST(RowsTool, AGuardThatSaysNoLeavesTheRowUnwrittenAndTheToolWithoutItsGoAhead) {
  const fs::path got = fs::path(::testing::TempDir()) / "rows_tool_no_go";
  fs::remove(got);
  auto tool = RowsTool::Start(
      Tool("no_go", fmt::format("head -c {} >/dev/null; printf '4:read,'; cat >'{}'; exit 0",
                                kFirstBytes, got.string())),
      1000);
  ASSERT_TRUE(tool.ok());
  RowsToolReply reply = (*tool)->Write(kJob, [] { return Status{Error{"journal full"}}; });
  EXPECT_EQ(reply.outcome, Outcome::kNotWritten);
  EXPECT_EQ(reply.why.rfind("journal full", 0), 0u) << reply.why;
  EXPECT_TRUE((*tool)->ended());
  std::ifstream in(got);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "")
      << "the tool saw the end of its input, no go-ahead";
}

TEST(RowsTool, SettingsGoOnceBeforeTheFirstRowAndTheToolSeesOnlyTheMarker) {
  const std::string first = "1:h,0:,0:,7:pa\xef\xbf\xbdss,2:-5,3:A-1,10:05.03.2024,0:,0:,";
  const std::string second = "3:A-2,10:05.03.2024,0:,0:,";
  const fs::path seen = fs::path(::testing::TempDir()) / "rows_tool_seen";
  // Records its arguments and what it reads, answering after each request.
  const std::string script = fmt::format(
      "echo \"$@\" > '{0}'; head -c {1} >> '{0}'; printf '4:read,'; head -c {3} >> '{0}'; "
      "printf '1:0,0:,'; head -c {2} >> '{0}'; printf '4:read,'; head -c {3} >> '{0}'; "
      "printf '1:0,0:,'; cat >> '{0}'",
      seen.string(), first.size(), second.size(), kWriteBytes);
  auto tool = RowsTool::Start(Tool("records", script), 1000);
  ASSERT_TRUE(tool.ok());
  Job job = kJob;
  job.password = "pa\xffss";  // not UTF-8: a replacement character arrives
  job.user_key = -5;
  EXPECT_EQ((*tool)->Write(job, {}).outcome, Outcome::kWritten);
  job.order = "A-2";
  EXPECT_EQ((*tool)->Write(job, {}).outcome, Outcome::kWritten);
  tool->reset();  // closes its input: cat ends
  std::ifstream in(seen);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string write = Field(kWriteWord);
  EXPECT_EQ(text, std::string(kRowsFormMarker) + "\n" + first + write + second + write);
}

}  // namespace
}  // namespace runner
