#include "runner/rows_tool.h"

#include <fmt/format.h>

#include "runner/rows_framing.h"
#include "runner/runner.h"
#include "util/utf8.h"

namespace runner {
namespace {

// The longest answer taken as one: no message of the tool comes near it.
constexpr std::size_t kMaxAnswerText = 16 * 1024 * 1024;

// The tool reads its fields as UTF-8 text: bytes that are not UTF-8 reach it
// as replacement characters, as on its command line.
void Append(std::string* out, const std::string& value) {
  *out += Field(util::ReplaceInvalidUtf8(value));
}

}  // namespace

Result<std::unique_ptr<RowsTool>> RowsTool::Start(const std::filesystem::path& tool,
                                                  std::size_t keep_output) {
  auto child = platform::StartPipedProcess(tool, {kRowsFormMarker});
  if (!child.ok()) return Error{child.error()};
  return std::unique_ptr<RowsTool>(new RowsTool(std::move(child).value(), keep_output));
}

platform::ProcessResult RowsTool::Write(const Job& job) {
  std::string request;
  if (!settings_sent_) {
    for (const std::string* value : {&job.host, &job.database, &job.user, &job.password}) {
      Append(&request, *value);
    }
    Append(&request, fmt::format("{}", job.user_key));
    settings_sent_ = true;
  }
  for (const std::string* value : {&job.order, &job.date, &job.tracking_code, &job.shipping_info}) {
    Append(&request, *value);
  }
  // A tool that no longer reads has ended or is about to: its end tells why.
  if (!child_->Write(request).ok()) return End("");

  std::string received;
  char buffer[4096];
  for (;;) {
    RowAnswer answer;
    std::size_t used = 0;
    switch (ParseAnswer(received, kMaxAnswerText, &answer, &used)) {
      case AnswerState::kComplete: {
        // More than the answer, before the next row was sent: not our tool's talk.
        if (used != received.size()) return End(std::move(received));
        platform::ProcessResult result;
        result.exit_code = answer.exit_code;
        if (answer.output.size() > keep_output_) {
          result.output_dropped = answer.output.size() - keep_output_;
          answer.output.resize(keep_output_);
        }
        result.output = std::move(answer.output);
        return result;
      }
      case AnswerState::kGarbled:
        return End(std::move(received));
      case AnswerState::kIncomplete:
        break;
    }
    const std::size_t n = child_->Read(buffer, sizeof buffer);
    if (n == 0) return End(std::move(received));
    received.append(buffer, n);
  }
}

platform::ProcessResult RowsTool::End(std::string received) {
  const std::size_t room = keep_output_ - std::min(keep_output_, received.size());
  platform::ProcessResult result = child_->Wait(room);
  child_.reset();
  received += result.output;
  if (received.size() > keep_output_) {
    result.output_dropped += received.size() - keep_output_;
    received.resize(keep_output_);
  }
  result.output = std::move(received);
  return result;
}

}  // namespace runner
