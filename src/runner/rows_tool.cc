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

template <typename Parse>
AnswerState RowsTool::Receive(std::string* received, std::size_t* used, const Parse& parse) {
  char buffer[4096];
  for (;;) {
    const AnswerState state = parse(*received, used);
    if (state != AnswerState::kIncomplete) return state;
    const std::size_t n = child_->Read(buffer, sizeof buffer);
    if (n == 0) return AnswerState::kIncomplete;
    received->append(buffer, n);
  }
}

RowsToolReply RowsTool::Write(const Job& job, const BeforeWrite& before_write,
                              AnswerLimits limits) {
  return Exchange(job, kWriteWord, before_write, std::move(limits));
}

RowsToolReply RowsTool::Open(const Job& job, AnswerLimits limits) {
  return Exchange(job, kOpenWord, nullptr, std::move(limits));
}

RowsToolReply RowsTool::Exchange(const Job& job, std::string_view go_ahead,
                                 const BeforeWrite& before_write, AnswerLimits limits) {
  // What the messages call the exchange.
  const std::string_view asked = go_ahead == kOpenWord ? "the request to open the ERP" : "the row";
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
  if (!child_->Write(request).ok()) {
    RowsToolReply reply = End(Outcome::kNotWritten,
                              fmt::format("the ERP write tool ended before it read {}", asked), "");
    reply.before_read = true;
    return reply;
  }

  // Until the go-ahead the tool has not touched the ERP for this row.
  std::string received;
  std::size_t used = 0;
  AnswerState read = Receive(&received, &used, [](std::string_view bytes, std::size_t* n) {
    return ParseWord(bytes, kReadWord, n);
  });
  // Anything beyond the word, before the go-ahead: not our tool's talk.
  if (read != AnswerState::kComplete || used != received.size()) {
    // Its output simply ended: it was gone before it took the row.
    const bool gone = read == AnswerState::kIncomplete && received.empty();
    RowsToolReply reply =
        End(Outcome::kNotWritten, fmt::format("the ERP write tool did not take {}", asked),
            std::move(received));
    reply.before_read = gone;
    return reply;
  }
  if (before_write) {
    if (Status guard = before_write(); !guard.ok()) {
      return End(Outcome::kNotWritten, guard.error(), "");
    }
  }
  // A go-ahead that cannot be written never reached the tool.
  if (!child_->Write(Field(go_ahead)).ok()) {
    return End(Outcome::kNotWritten,
               fmt::format("the ERP write tool ended before it could {} {}",
                           go_ahead == kOpenWord ? "answer" : "write", asked),
               "");
  }

  received.clear();
  RowAnswer answer;
  const auto give_up_after = limits.give_up_after;
  watch_.Arm(std::move(limits));
  AnswerState answered = Receive(&received, &used, [&](std::string_view bytes, std::size_t* n) {
    return ParseAnswer(bytes, kMaxAnswerText, &answer, n);
  });
  if (watch_.Disarm()) {
    return End(Outcome::kNoAnswer,
               fmt::format("the ERP write tool gave no answer for {} for {} and was ended", asked,
                           WaitText(give_up_after)),
               std::move(received));
  }
  // The tool knows three answers; any other, or more than one, is no answer.
  if (answered != AnswerState::kComplete || used != received.size() ||
      (answer.exit_code != kWrittenCode && answer.exit_code != kRefusedCode &&
       answer.exit_code != kUnreachableCode)) {
    return End(Outcome::kUnknown,
               fmt::format("the ERP write tool gave no clean answer for {}", asked),
               std::move(received));
  }
  RowsToolReply reply;
  if (answer.exit_code == kUnreachableCode) {
    reply.outcome = Outcome::kUnreachable;
    while (!answer.output.empty() && answer.output.back() == '\n') answer.output.pop_back();
    reply.why = answer.output.substr(0, keep_output_);
    return reply;
  }
  reply.outcome = answer.exit_code == kWrittenCode ? Outcome::kWritten : Outcome::kRefused;
  reply.answer.exit_code = answer.exit_code;
  if (answer.output.size() > keep_output_) {
    reply.answer.output_dropped = answer.output.size() - keep_output_;
    answer.output.resize(keep_output_);
  }
  reply.answer.output = std::move(answer.output);
  return reply;
}

RowsToolReply RowsTool::End(Outcome outcome, std::string_view what, std::string received) {
  const std::size_t room = keep_output_ - std::min(keep_output_, received.size());
  platform::ProcessResult end = child_->Wait(room);
  child_.reset();
  received += end.output;
  std::uint64_t dropped = end.output_dropped;
  if (received.size() > keep_output_) {
    dropped += received.size() - keep_output_;
    received.resize(keep_output_);
  }
  RowsToolReply reply;
  reply.outcome = outcome;
  reply.why = fmt::format("{} ({})", what, platform::ExitText(end));
  if (!received.empty()) reply.why += "\n" + received;
  if (dropped > 0) reply.why += fmt::format("\n[{} more bytes of output not kept]", dropped);
  return reply;
}

}  // namespace runner
