#pragma once
// The ERP write tool in its rows-on-standard-input form: one process writes
// the rows of one file or many, each answered before the next is sent
// (framing in rows_framing.h); the connection settings go once per process.
// Owned by one Runner, on the thread of the import pass.

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/process.h"
#include "runner/answer_watch.h"
#include "runner/rows_framing.h"
#include "runner/runner.h"

namespace runner {

// The argument that asks the tool for this form.
inline constexpr char kRowsFormMarker[] = "--rows-on-stdin";

// What the tool made of one row.
struct RowsToolReply {
  Outcome outcome = Outcome::kNotWritten;
  // kWritten, kRefused: the answer as the nine-argument form's end would be.
  platform::ProcessResult answer;
  // kUnknown, kNotWritten: what happened instead of an answer.
  std::string why;
  // kNotWritten: the tool ended (or could not be written to) before it said
  // that it read the row; it never held it.
  bool before_read = false;
};

class RowsTool {
 public:
  // Starts the tool at `tool`; the connection settings go with the first row.
  // The error is the platform's reason why it could not be started.
  static Result<std::unique_ptr<RowsTool>> Start(const std::filesystem::path& tool,
                                                 std::size_t keep_output);

  // Hands `job`'s row to the tool, runs `before_write` once the tool has
  // said that it holds the row, lets it write and waits for its answer,
  // without a time limit. Only one complete answer and nothing else makes
  // the row written or refused: a tool that ends or says anything else
  // before its go-ahead has not written the row; after it, the row is
  // unknown. Either way the tool is done: ended() is true from then on,
  // and Write must not be called again.
  // `limits` watch the wait for the answer after the go-ahead; a tool ended
  // for want of one makes the row kNoAnswer.
  RowsToolReply Write(const Job& job, const BeforeWrite& before_write, AnswerLimits limits = {});

  // Asks the tool to open the ERP's importer with `job`'s connection
  // settings and close it again, writing nothing (its row is not used):
  // kWritten when it opened, kUnreachable with the ERP's message, kRefused
  // with the tool's answer for any other failure. Ends the tool like Write.
  RowsToolReply Open(const Job& job, AnswerLimits limits = {});

  bool ended() const { return !child_; }

 private:
  explicit RowsTool(std::unique_ptr<platform::PipedProcess> child, std::size_t keep_output)
      : child_(std::move(child)), keep_output_(keep_output), watch_([this] { child_->Kill(); }) {}
  // One row's exchange, with `go_ahead` after the tool's word that it read it.
  RowsToolReply Exchange(const Job& job, std::string_view go_ahead, const BeforeWrite& before_write,
                         AnswerLimits limits);
  // Reads into `*received` until `parse` sees one whole message there or
  // cannot; kIncomplete means the tool's output ended first.
  template <typename Parse>
  AnswerState Receive(std::string* received, std::size_t* used, const Parse& parse);
  // Ends the tool after a row that got no clean answer: `outcome` with the
  // tool's real end and everything it wrote for the row.
  RowsToolReply End(Outcome outcome, std::string_view what, std::string received);

  std::unique_ptr<platform::PipedProcess> child_;
  std::size_t keep_output_;
  bool settings_sent_ = false;
  // Disarmed before child_ is waited for or reset: it ends child_ only
  // while an answer is awaited.
  AnswerWatch watch_;
};

}  // namespace runner
