#pragma once
// How far a pass is with the file it imports, and the status line that shows
// it on a console while single -run works.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace importer {

// Told by the pass when it begins a file's rows, after each row, and once
// when it is through with the file or stopped in it.
struct FileProgress {
  std::string file;
  std::size_t rows = 0;     // data rows of the file
  std::size_t done = 0;     // rows finished, also those of an earlier pass
  std::size_t refused = 0;  // finished rows the ERP write tool refused
  bool ended = false;
};

using ProgressHook = std::function<void(const FileProgress&)>;

// "<file>: <done> of <rows> rows, <refused> refused, about <m:ss> left";
// without the time when `left` is unknown.
std::string StatusText(const FileProgress& progress, std::optional<std::chrono::seconds> left);

// Draws FileProgress as one status line: at the first report of a file, then
// at most every `kRedraw`, and clears it when the file has ended. The time
// left is estimated from the rows of this pass so far. Used on one thread.
class StatusLine {
 public:
  static constexpr std::chrono::milliseconds kRedraw{250};
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Replaces the status line with a text; the empty text clears it.
  using Show = std::function<void(std::string_view)>;

  StatusLine(Clock clock, Show show) : clock_(std::move(clock)), show_(std::move(show)) {}
  void Update(const FileProgress& progress);

 private:
  Clock clock_;
  Show show_;
  std::string file_;  // the file of the rows counted below; empty before the first
  std::chrono::steady_clock::time_point began_;
  std::size_t done_at_begin_ = 0;
  std::optional<std::chrono::steady_clock::time_point> drawn_;
};

}  // namespace importer
