#pragma once
// The ERP write tool in its rows-on-standard-input form: one process writes
// the rows of a file, each answered before the next is sent (framing in
// rows_framing.h). Owned by one Runner, on the thread of the import pass.

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/process.h"

namespace runner {

// The argument that asks the tool for this form.
inline constexpr char kRowsFormMarker[] = "--rows-on-stdin";

struct Job;

class RowsTool {
 public:
  // Starts the tool at `tool`; the connection settings go with the first row.
  // The error is the platform's reason why it could not be started.
  static Result<std::unique_ptr<RowsTool>> Start(const std::filesystem::path& tool,
                                                 std::size_t keep_output);

  // Writes `job`'s row and waits for its answer, without a time limit. The
  // answer comes as the nine-argument form's end would: exit code and
  // output. When the tool ends before it has answered, or answers what is
  // no answer, the result is its real end with everything it wrote for
  // this row, and the tool is done: ended() is true from then on, and
  // Write must not be called again.
  platform::ProcessResult Write(const Job& job);

  bool ended() const { return !child_; }

 private:
  explicit RowsTool(std::unique_ptr<platform::PipedProcess> child, std::size_t keep_output)
      : child_(std::move(child)), keep_output_(keep_output) {}
  platform::ProcessResult End(std::string received);

  std::unique_ptr<platform::PipedProcess> child_;
  std::size_t keep_output_;
  bool settings_sent_ = false;
};

}  // namespace runner
