#include "runner/runner.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "assets/assets.h"
#include "platform/access.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/system.h"
#include "runner/assembly_identity.h"
#include "runner/carried_tool.h"
#include "runner/rows_tool.h"
#include "util/clock.h"
#include "util/exit_codes.h"
#include "util/quote.h"
#include "util/sha256.h"
#include "util/torn_copy.h"
#include "util/utf8.h"

namespace runner {
namespace {

constexpr const char* kAssetName = kCarriedAsset;
constexpr char kToolFolder[] = ".tmp";
constexpr char kToolName[] = "runner.exe";
constexpr unsigned kToolMode = 0744;
// Beside the tool: the SHA-256 of the tool this program wrote. A tool that
// matches it but not the carried one is from another version and replaced.
constexpr const char* kWrittenSuffix = kRecordSuffix;
constexpr unsigned kRecordMode = 0644;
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
  platform::ExitProcess(exit_codes::kToolNotWritable);
}

// The row and the ERP's reason first: the first line is what the state,
// the event log and the mail's subject show. Then how the tool ended, its
// output on the lines below, and the row with its values on the last line.
std::string RefusalText(std::string_view why, std::string_view output, std::string_view row_name) {
  std::string text;
  constexpr std::string_view kNotWritten = " was not written into the ERP";
  if (const std::size_t at = row_name.find(kNotWritten); at != std::string_view::npos) {
    // The tool's first line of output is the ERP's own message.
    std::string_view reason = why;
    std::string_view rest = output;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
      if (!line.empty()) {
        reason = line;
        break;
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    text = fmt::format("{}: {}\n", row_name.substr(0, at + kNotWritten.size()), reason);
  }
  text += fmt::format("cannot execute import runner: {}\n{}", why, output);
  if (!row_name.empty()) {
    if (!output.empty() && output.back() != '\n') text += '\n';
    text += row_name;
  }
  return text;
}

// A value as the log and the mails show it: quoted when it holds control
// characters, and cut off after kShownBytes (the file of refused rows keeps
// it whole), so that one huge field cannot fill the log and the mail.
constexpr std::size_t kShownBytes = 1024;
std::string ShownValue(std::string_view value) {
  if (value.size() <= kShownBytes) return util::QuoteIfControl(value);
  std::size_t cut = kShownBytes;
  // Not inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{} [{} more bytes]", util::QuoteIfControl(value.substr(0, cut)),
                     value.size() - cut);
}

bool IsEarlierCarriedTool(std::string_view found, std::string_view carried) {
  auto found_identity = ReadAssemblyIdentity(found);
  auto carried_identity = ReadAssemblyIdentity(carried);
  return found_identity && carried_identity && found_identity->SameAs(*carried_identity);
}

}  // namespace

Runner::Runner() = default;
Runner::Runner(Runner&&) noexcept = default;
Runner& Runner::operator=(Runner&&) noexcept = default;
Runner::~Runner() = default;

Runner NewWithoutLog() {
  Runner r;
  auto dir = platform::WorkingDirectory();
  r.tool_path_ = dir.ok() ? ToolPath(dir.value()) : std::filesystem::path(kToolFolder) / kToolName;
  return r;
}

Runner New() {
  Runner r = NewWithoutLog();
  r.log = logger::New("runner");
  return r;
}

std::filesystem::path ToolPath(const std::filesystem::path& working_directory) {
  return working_directory / kToolFolder / kToolName;
}

namespace {

// The tool whole on the device before it counts, and only then its record:
// a cut leaves at most a tool without its record, which is still known as
// the carried one by its bytes.
Status WriteTool(const std::filesystem::path& path, std::string_view tool) {
  if (Status written = platform::WriteFileDurably(path, tool, kToolMode); !written.ok()) {
    return Error{fmt::format("cannot write {}: {}", platform::PathText(path), written.error())};
  }
  return Status::Ok();
}

Status WriteRecord(const std::filesystem::path& path, std::string_view tool) {
  std::filesystem::path record = path;
  record += kWrittenSuffix;
  return platform::WriteFileDurably(record, util::Sha256Hex(tool), kRecordMode);
}

}  // namespace

Status WriteToolAfresh(const std::filesystem::path& working_directory) {
  auto tool = assets::Asset(kAssetName);
  if (!tool.ok()) return Error{"cannot read asset runner.exe: " + tool.error()};
  const std::filesystem::path path = ToolPath(working_directory);
  const std::filesystem::path folder = path.parent_path();
  std::error_code ec;
  // Links inside are removed, never followed.
  std::filesystem::remove_all(folder, ec);
  if (ec)
    return Error{fmt::format("cannot delete {}: {}", platform::PathText(folder), ec.message())};
  if (Status made = platform::CreateDirectories(folder, kToolFolderMode); !made.ok()) return made;
  if (Status written = WriteTool(path, tool.value()); !written.ok()) return written;
  return WriteRecord(path, tool.value());
}

// Why a tool that others may change is not run.
std::string OpenToOthersText(const std::vector<std::string>& open) {
  return fmt::format(
      "the ERP write tool is not run: others than the administrators may change {}, and so "
      "replace the program that receives the ERP password; run \"lumeport service -install\" "
      "again, which writes the tool anew and protects the folder",
      fmt::join(open, " and "));
}

bool Runner::ToolOpenToOthers() {
  // Asked once per process: every later row runs the same file.
  static const std::vector<std::string> open = [this] {
    std::filesystem::path record = tool_path_;
    record += kWrittenSuffix;
    std::vector<std::string> found;
    for (const auto& path :
         {tool_path_.parent_path().parent_path(), tool_path_.parent_path(), tool_path_, record}) {
      std::error_code ec;
      if (!std::filesystem::exists(path, ec)) continue;
      Result<bool> others = platform::OthersMayWrite(path, /*trust_this_account=*/true);
      if (!others.ok()) {
        found.push_back(platform::PathText(path) + " (" + others.error() + ")");
      } else if (others.value()) {
        found.push_back(platform::PathText(path));
      }
    }
    return found;
  }();
  if (open.empty()) return false;
  open_text_ = OpenToOthersText(open);
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return true;
  log.Error(open_text_);
  return true;
}

Status Runner::extractBinary() {
  // Whether the tool found was looked at once in this process already.
  static std::atomic<bool> checked{false};
  std::error_code ec;
  if (checked.exchange(true) && std::filesystem::exists(tool_path_, ec)) return Status::Ok();
  auto tool = assets::Asset(kAssetName);
  if (!tool.ok()) log.Fatal("cannot read asset runner.exe: " + tool.error());
  const std::string carried = util::Sha256Hex(tool.value());
  std::filesystem::path record = tool_path_;
  record += kWrittenSuffix;

  bool replace = false;
  bool torn = false;
  if (std::filesystem::exists(tool_path_, ec)) {
    auto found = platform::ReadWholeFile(tool_path_);
    // A tool that cannot be read is left as it is; running it tells why.
    if (!found.ok()) return Status::Ok();
    const std::string found_hash = util::Sha256Hex(found.value());
    auto recorded = platform::ReadWholeFile(record);
    const bool ours = recorded.ok() && recorded.value() == found_hash;
    if (found_hash == carried) {
      if (!ours) (void)platform::WriteFileDurably(record, carried, kRecordMode);
      return Status::Ok();
    }
    // What a cut left of our own write is renewed: taken for an operator's
    // tool, it would be started for every row and refuse them all.
    torn = util::IsTornCopy(found.value(), tool.value());
    // Builds before the record wrote none: their tool is known by the
    // identity it declares, which an operator's own tool does not share.
    // Any other tool this program did not write is an operator's choice:
    // kept.
    if (!ours && !torn && !IsEarlierCarriedTool(found.value(), tool.value())) return Status::Ok();
    replace = true;
  }

  Status written = platform::CreateDirectories(tool_path_.parent_path(), kToolFolderMode);
  if (!written.ok()) {
    written =
        Error{fmt::format("cannot write {}: {}", platform::PathText(tool_path_), written.error())};
  } else {
    written = WriteTool(tool_path_, tool.value());
  }
  if (!written.ok()) {
    // The earlier version's tool still writes rows; a torn one writes none.
    if (replace && !torn) {
      log.Error(fmt::format(
          "cannot replace the ERP write tool {} of another version of Lumeport, it is used as it "
          "is: {}",
          platform::PathText(tool_path_), written.error()));
      return Status::Ok();
    }
    return written;
  }
  // Without the record the tool is still used; only a later update would
  // leave it in place.
  (void)WriteRecord(tool_path_, tool.value());
  if (torn) {
    log.Warn(fmt::format(
        "the ERP write tool {} was incomplete (cut off while it was written, by a crash or a "
        "power loss) and is written anew",
        platform::PathText(tool_path_)));
  } else if (replace) {
    log.Info(fmt::format("replaced the ERP write tool {} of another version of Lumeport",
                         platform::PathText(tool_path_)));
  }
  return Status::Ok();
}

bool Runner::TakesRowsOnInput() {
  if (!rows_on_input_) {
    rows_on_input_ = IsCarriedToolFile(tool_path_);
    // Once per start: the operator chose the tool, and the warning must not
    // drown the log.
    static std::atomic<bool> warned{false};
    if (!*rows_on_input_ && !warned.exchange(true)) {
      log.Warn(fmt::format(
          "{} is not the ERP write tool this version carries: it is started once per row and "
          "receives the ERP password as an argument, which others on this computer may see in "
          "the list of processes",
          platform::PathText(tool_path_)));
    }
  }
  return *rows_on_input_;
}

RowResult Runner::Run(const Job& job, std::string_view row_name, const BeforeWrite& before_write,
                      AnswerLimits limits) {
  // Values from the file: a line break in one must not forge a log line.
  log.Info(fmt::format("running import of {}, {}, {}, {}", ShownValue(job.order),
                       ShownValue(job.date), ShownValue(job.tracking_code),
                       ShownValue(job.shipping_info)));
  if (Status written = extractBinary(); !written.ok()) PlainFatal(written.error());
  if (ToolOpenToOthers()) {
    return {Outcome::kNotWritten, "the ERP write tool may be changed by others; it is not run"};
  }
  return TakesRowsOnInput() ? RunInRowsTool(job, row_name, before_write, std::move(limits))
                            : RunAlone(job, row_name, before_write, std::move(limits));
}

RowResult Runner::TryConnection(const Job& settings, AnswerLimits limits) {
  if (Status written = extractBinary(); !written.ok()) {
    return {Outcome::kNotWritten, written.error()};
  }
  if (ToolOpenToOthers()) return {Outcome::kNotWritten, open_text_};
  // A tool of one's own is asked too: one of the nine-argument form does
  // nothing with the one argument of the rows form, and says so.
  const bool carried = TakesRowsOnInput();
  auto started = RowsTool::Start(tool_path_, kKeptOutput);
  if (!started.ok()) {
    return {Outcome::kNotWritten, "cannot start the ERP write tool: " + started.error()};
  }
  RowsToolReply reply = started.value()->Open(settings, std::move(limits));
  switch (reply.outcome) {
    case Outcome::kWritten:
      return {Outcome::kWritten, {}};
    case Outcome::kUnreachable:
      return {Outcome::kUnreachable, std::move(reply.why)};
    case Outcome::kRefused: {
      std::string text = reply.answer.output;
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return {Outcome::kRefused, text};
    }
    default:
      if (!carried) {
        reply.why = fmt::format(
            "{} is not the ERP write tool this version carries and cannot be asked to open the "
            "ERP: {}",
            platform::PathText(tool_path_), reply.why);
      }
      return {reply.outcome, std::move(reply.why)};
  }
}

void Runner::LogRefusal(const platform::ProcessResult& result, std::string_view row_name) {
  std::string output = result.output;
  if (result.output_dropped > 0) {
    output += fmt::format("\n[{} more bytes of output not kept]", result.output_dropped);
  }
  log.Error(RefusalText(platform::ExitText(result), output, row_name));
}

void Runner::NextFile() {
  rows_on_input_.reset();
  if (!rows_tool_) return;
  rows_tool_used_ = true;
  auto now = platform::IdentityOf(tool_path_);
  const bool same = now.ok() && rows_tool_file_ && rows_tool_file_->SameFile(now.value()) &&
                    rows_tool_file_->size == now.value().size &&
                    rows_tool_file_->modified_ns == now.value().modified_ns;
  if (!same) EndTool();
}

void Runner::EndTool() {
  rows_tool_.reset();
  rows_tool_file_.reset();
  rows_tool_used_ = false;
}

RowResult Runner::RunInRowsTool(const Job& job, std::string_view row_name,
                                const BeforeWrite& before_write, AnswerLimits limits) {
  for (;;) {
    if (!rows_tool_) {
      auto file = platform::IdentityOf(tool_path_);
      auto started = RowsTool::Start(tool_path_, kKeptOutput);
      if (!started.ok()) {
        return {Outcome::kNotWritten, "cannot start the ERP write tool: " + started.error()};
      }
      rows_tool_ = std::move(started).value();
      if (file.ok()) rows_tool_file_ = file.value();
    }
    const bool reused = rows_tool_used_;
    RowsToolReply reply = rows_tool_->Write(job, before_write, limits);
    // A tool that waited since an earlier file and ended meanwhile (ended
    // by someone, or gone with its ERP connection) never saw this row: a
    // new one takes it.
    if (reused && reply.before_read) {
      EndTool();
      continue;
    }
    // The next row starts a new tool after one that ended, and after one
    // that could not reach the ERP: the next attempt connects anew.
    if (rows_tool_->ended() || reply.outcome == Outcome::kUnreachable) EndTool();
    if (reply.outcome == Outcome::kRefused) LogRefusal(reply.answer, row_name);
    return {reply.outcome, std::move(reply.why)};
  }
}

// A tool of its own has only its exit code to tell: it keeps the rule that
// any exit code but 0 is a refusal.
RowResult Runner::RunAlone(const Job& job, std::string_view row_name,
                           const BeforeWrite& before_write, AnswerLimits limits) {
  if (before_write) {
    if (Status guard = before_write(); !guard.ok()) return {Outcome::kNotWritten, guard.error()};
  }
  // The tool's command line is Unicode: bytes that are not UTF-8 cannot pass.
  std::vector<std::string> args;
  for (const std::string* value : {&job.host, &job.database, &job.user, &job.password}) {
    args.push_back(util::ReplaceInvalidUtf8(*value));
  }
  args.push_back(fmt::format("{}", job.user_key));
  for (const std::string* value : {&job.order, &job.date, &job.tracking_code, &job.shipping_info}) {
    args.push_back(util::ReplaceInvalidUtf8(*value));
  }
  // Started with its input at its end at once, in a process group of its
  // own, as one that runs alone; a pipe to it only so that it can be ended.
  auto started = platform::StartPipedProcess(tool_path_, args);
  if (!started.ok()) {
    log.Error(RefusalText(started.error(), "", row_name));
    return {Outcome::kRefused, {}};
  }
  std::unique_ptr<platform::PipedProcess> child = std::move(started).value();
  child->CloseInput();
  const auto give_up_after = limits.give_up_after;
  // One watch (and its thread) for all rows: the row's child is set before
  // it is armed and taken back after it is disarmed, so it is never used
  // beyond its row.
  if (!alone_watch_) alone_watch_ = std::make_unique<AloneWatch>();
  alone_watch_->child = child.get();
  alone_watch_->watch.Arm(std::move(limits));
  const platform::ProcessResult result = child->Wait(kKeptOutput);
  const bool gave_up = alone_watch_->watch.Disarm();
  alone_watch_->child = nullptr;
  // Ended for want of an answer: it may have written the row meanwhile.
  if (gave_up) {
    return {Outcome::kNoAnswer,
            fmt::format("the ERP write tool gave no answer for the row for {} and was ended ({})",
                        WaitText(give_up_after), platform::ExitText(result))};
  }
  // A tool ended by a signal may have been ended after it wrote the row;
  // one whose end could not be read may have ended in any way. Neither is
  // an answer.
  if (!result.wait_error.empty() || !result.exited) {
    return {Outcome::kUnknown, fmt::format("the ERP write tool ended without an answer ({})",
                                           platform::ExitText(result))};
  }
  if (result.exit_code != 0) {
    LogRefusal(result, row_name);
    return {Outcome::kRefused, {}};
  }
  return {Outcome::kWritten, {}};
}

}  // namespace runner
