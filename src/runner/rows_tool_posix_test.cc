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

TEST(RowsTool, AnswersComeAsExitCodeAndOutput) {
  // The tool reads each request whole before it answers.
  const std::size_t row = (Field("A-1") + Field("05.03.2024") + Field("") + Field("")).size();
  const std::size_t settings = (Field("h") + Field("") + Field("") + Field("") + Field("0")).size();
  auto tool =
      RowsTool::Start(Tool("answers", fmt::format("head -c {} >/dev/null; printf '1:0,0:,'; "
                                                  "head -c {} >/dev/null; printf "
                                                  "'1:1,4:a\\nb\\n,'; exec cat >/dev/null",
                                                  settings + row, row)),
                      1000);
  ASSERT_TRUE(tool.ok()) << tool.error();
  platform::ProcessResult first = (*tool)->Write(kJob);
  EXPECT_EQ(std::tuple(first.exited, first.exit_code, first.output), std::tuple(true, 0, ""));
  platform::ProcessResult second = (*tool)->Write(kJob);
  EXPECT_EQ(std::tuple(second.exited, second.exit_code, second.output),
            std::tuple(true, 1, "a\nb\n"));
  EXPECT_FALSE((*tool)->ended());
}

TEST(RowsTool, AToolThatEndsOrGarblesGivesItsRealEndAndIsDone) {
  struct Case {
    const char* name;
    std::string script;
    bool exited;
    int code;
    std::string output;
  };
  const Case cases[] = {
      {"ends before its answer", "printf 'assembly is not valid\\n'; exit 1", true, 1,
       "assembly is not valid\n"},
      {"killed in the middle of its answer", "printf '1:1,9:half'; kill -9 $$", false, 9,
       "1:1,9:half"},
      {"answers with a garbled field", "printf '1:0;0:,'; exit 3", true, 3, "1:0;0:,"},
      {"answers twice at once", "printf '1:0,0:,1:0,0:,'; exit 0", true, 0, "1:0,0:,1:0,0:,"},
      {"ends without a word", "exit 0", true, 0, ""},
      {"output beyond the kept part", "printf 'x%.0s' $(seq 40); exit 1", true, 1,
       std::string(30, 'x')},
  };
  for (const Case& c : cases) {
    auto tool = RowsTool::Start(Tool("ends", c.script), 30);
    ASSERT_TRUE(tool.ok()) << tool.error();
    platform::ProcessResult end = (*tool)->Write(kJob);
    EXPECT_EQ(std::tuple(end.exited, end.exit_code, end.output),
              std::tuple(c.exited, c.code, c.output))
        << c.name;
    EXPECT_TRUE((*tool)->ended()) << c.name;
  }
}

TEST(RowsTool, SettingsGoOnceBeforeTheFirstRowAndTheToolSeesOnlyTheMarker) {
  const std::string first = "1:h,0:,0:,7:pa\xef\xbf\xbdss,2:-5,3:A-1,10:05.03.2024,0:,0:,";
  const std::string second = "3:A-2,10:05.03.2024,0:,0:,";
  const fs::path seen = fs::path(::testing::TempDir()) / "rows_tool_seen";
  // Records its arguments and what it reads, answering after each request.
  const std::string script = fmt::format(
      "echo \"$@\" > '{0}'; head -c {1} >> '{0}'; printf '1:0,0:,'; head -c {2} >> '{0}'; "
      "printf '1:0,0:,'; cat >> '{0}'",
      seen.string(), first.size(), second.size());
  auto tool = RowsTool::Start(Tool("records", script), 1000);
  ASSERT_TRUE(tool.ok());
  Job job = kJob;
  job.password = "pa\xffss";  // not UTF-8: a replacement character arrives
  job.user_key = -5;
  EXPECT_EQ((*tool)->Write(job).exit_code, 0);
  job.order = "A-2";
  EXPECT_EQ((*tool)->Write(job).exit_code, 0);
  tool->reset();  // closes its input: cat ends
  std::ifstream in(seen);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, std::string(kRowsFormMarker) + "\n" + first + second);
}

}  // namespace
}  // namespace runner
