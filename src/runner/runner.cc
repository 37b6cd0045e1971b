#include "runner/runner.h"

#include <fmt/format.h>

#include <cstdio>

#include "assets/assets.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/system.h"
#include "runner/carried_tool.h"
#include "runner/rows_tool.h"
#include "util/clock.h"
#include "util/pwd.h"
#include "util/utf8.h"

namespace runner {
namespace {

constexpr char kAssetName[] = "runner/runner.exe";
constexpr char kToolFolder[] = ".tmp";
constexpr char kToolName[] = "runner.exe";
constexpr unsigned kToolMode = 0744;
// Only the service account may put programs where the tool is run from.
constexpr unsigned kToolFolderMode = 0700;
// The tool's messages are a line or two; a tool gone wild must not fill the
// memory, the log and the error mail with its output.
constexpr std::size_t kKeptOutput = 64 * 1024;

// The one failure that ends the process without log entry or mail: the tool
// cannot be written, so nothing can be imported at all.
[[noreturn]] void PlainFatal(const std::string& message) {
  auto t = platform::ToLocalTime(util::SystemNow());
  std::fprintf(stderr, "%04d/%02d/%02d %02d:%02d:%02d %s\n", t.year, t.month, t.day, t.hour,
               t.minute, t.second, message.c_str());
  platform::ExitProcess(1);
}

}  // namespace

Runner::Runner() = default;
Runner::Runner(Runner&&) noexcept = default;
Runner& Runner::operator=(Runner&&) noexcept = default;
Runner::~Runner() = default;

Runner New() {
  Runner r;
  r.log = logger::New("runner");
  auto dir = util::WorkingDirectory();
  r.toolPath = dir.ok() ? dir.value() / kToolFolder / kToolName
                        : std::filesystem::path(kToolFolder) / kToolName;
  return r;
}

void Runner::extractBinary() {
  std::error_code ec;
  if (std::filesystem::exists(toolPath, ec)) return;  // an existing tool is never replaced
  (void)platform::CreateDirectories(toolPath.parent_path(), kToolFolderMode);
  auto tool = assets::Asset(kAssetName);
  if (!tool.ok()) log.Fatal("cannot read asset runner.exe: " + tool.error());
  Status written = platform::WriteWholeFile(toolPath, tool.value(), kToolMode);
  if (!written.ok())
    PlainFatal(fmt::format("cannot write {}: {}", platform::PathText(toolPath), written.error()));
}

bool Runner::takesRowsOnInput() {
  if (!rowsOnInput) {
    auto carried = assets::Asset(kAssetName);
    rowsOnInput = carried.ok() && IsCarriedTool(toolPath, carried.value());
    if (!*rowsOnInput) {
      log.Info(fmt::format(
          "{} is not the ERP write tool this version carries; it is started once per row",
          platform::PathText(toolPath)));
    }
  }
  return *rowsOnInput;
}

Outcome Runner::Run(const Job& job) {
  log.Info(fmt::format("running import of {}, {}, {}, {}", job.order, job.date, job.tracking_code,
                       job.shipping_info));
  extractBinary();
  Result<platform::ProcessResult> result = takesRowsOnInput() ? runInRowsTool(job) : runAlone(job);
  if (!result.ok()) {
    log.Error(fmt::format("cannot execute import runner: {}\n{}", result.error(), ""));
    return Outcome::kRefused;
  }
  if (!result->exited || result->exit_code != 0) {
    std::string output = std::move(result->output);
    if (result->output_dropped > 0) {
      output += fmt::format("\n[{} more bytes of output not kept]", result->output_dropped);
    }
    log.Error(fmt::format("cannot execute import runner: {}\n{}",
                          platform::ExitText(result.value()), output));
    return Outcome::kRefused;
  }
  return Outcome::kWritten;
}

Result<platform::ProcessResult> Runner::runInRowsTool(const Job& job) {
  if (!rowsTool) {
    auto started = RowsTool::Start(toolPath, kKeptOutput);
    if (!started.ok()) return Error{started.error()};
    rowsTool = std::move(started).value();
  }
  platform::ProcessResult result = rowsTool->Write(job);
  if (rowsTool->ended()) rowsTool.reset();  // the next row starts a new one
  return result;
}

Result<platform::ProcessResult> Runner::runAlone(const Job& job) {
  // The tool's command line is Unicode: bytes that are not UTF-8 cannot pass.
  std::vector<std::string> args;
  for (const std::string* value : {&job.host, &job.database, &job.user, &job.password}) {
    args.push_back(util::ReplaceInvalidUtf8(*value));
  }
  args.push_back(fmt::format("{}", job.user_key));
  for (const std::string* value : {&job.order, &job.date, &job.tracking_code, &job.shipping_info}) {
    args.push_back(util::ReplaceInvalidUtf8(*value));
  }
  platform::ProcessOptions options;
  options.keep_output = kKeptOutput;
  options.own_process_group = true;
  return platform::RunProcess(toolPath, args, options);
}

}  // namespace runner
