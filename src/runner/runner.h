#pragma once
// Writes tracking rows into the ERP by running the ERP write tool, which the
// program carries inside itself and writes to .tmp below the working
// directory on first use. The tool the program carries writes the rows of
// many files in one process (rows on its standard input), which lives as
// long as the Runner or until it fails; any other tool found there is
// started once per row with the nine values as arguments. Used on the thread
// of the import pass; the service keeps one from pass to pass.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "logger/logger.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "runner/answer_watch.h"

namespace runner {

// The nine values the tool gets, in the order of its command line.
struct Job {
  std::string host;           // database host
  std::string database;       // database name
  std::string user;           // database user
  std::string password;       // database password
  std::int64_t user_key = 0;  // the ERP user's key
  std::string order;          // the row's order reference
  std::string date;           // the row's shipping date
  std::string tracking_code;  // the row's tracking code
  std::string shipping_info;  // the row's shipping information
};

// What became of a row. Only an answer of the tool decides between written
// and refused; anything else leaves the row unknown or certainly unwritten.
enum class Outcome {
  kWritten,      // the tool said it wrote the row
  kRefused,      // the ERP refused the row (rows form: the tool's answer; nine
                 // arguments: an exit code other than 0, or no start at all)
  kUnknown,      // the tool may have written the row but gave no clean answer
                 // (nine arguments: ended by a signal, or its end unknown)
  kNotWritten,   // certainly not written: the tool never took the row, or the
                 // guard before the write said no
  kUnreachable,  // certainly not written: the ERP could not be opened with the
                 // connection settings (rows form only; the nine-argument
                 // form cannot tell this from a refusal)
  kNoAnswer,     // unknown as kUnknown, and the ERP seems to hang: the tool
                 // gave no answer within AnswerLimits::give_up_after and was
                 // ended
};

struct RowResult {
  Outcome outcome = Outcome::kNotWritten;
  // For kUnknown and kNotWritten: what the tool did (its end, its output),
  // for the caller's message; for kUnreachable the ERP's message. A refusal
  // is logged by the Runner itself.
  std::string why;
};

// Runs once per row after the tool holds the row (rows form: it has said
// that it read it) and before the tool may write it; in the nine-argument
// form just before the process starts. An error stops the row unwritten.
using BeforeWrite = std::function<Status()>;

class RowsTool;

class Runner {
 public:
  Runner();
  Runner(Runner&&) noexcept;
  Runner& operator=(Runner&&) noexcept;
  // Ends the tool process that took this Runner's rows, if one still runs.
  ~Runner();

  // Writes `job`'s row through the tool and waits for its outcome, without
  // a time limit. A refusal is logged through Error (and so mailed); an
  // unknown or unwritten row is the caller's to report. The tool runs in a
  // process group of its own: a console interrupt meant for this program
  // does not end it in the middle of a row. A tool process that ends without
  // a clean answer is done; the next row starts a new one. `row_name` says
  // which row of which file this is ("row 1 of import/a.csv was not written
  // into the ERP: order …"); a refusal's error begins with its row and the
  // ERP's reason and ends with it whole, so that an operator who has only
  // the mail's subject knows what happened, and with the mail the shipment.
  // `limits` watch the wait for the row's answer once the tool may write
  // it: slow, it is reported; a tool without an answer for too long is
  // ended (kNoAnswer).
  RowResult Run(const Job& job, std::string_view row_name, const BeforeWrite& before_write,
                AnswerLimits limits = {});

  // A new file begins: a tool process whose file at the tool path was
  // replaced since it started (an update, an operator's own tool) is ended,
  // and the form is decided again.
  void NextFile();
  // Whether a tool process of the rows form runs and waits for rows.
  bool ToolRunning() const { return rows_tool_ != nullptr; }
  // Ends that process: its input is closed and its end waited for.
  void EndTool();

  // Asks the tool, written or renewed first as for a row, to open the ERP's
  // shipping-data importer with `settings`' connection values (its row is
  // not used) and to close it again: nothing is written into the ERP.
  // kWritten: it opened; kUnreachable: the ERP's message in `why`; any
  // other outcome: what went wrong in `why`. A tool of one's own in its
  // place is asked the same way; one that does not know the rows form
  // answers nothing usable, and `why` says that it is not the carried one.
  // Asked in a tool process of its own, which ends with the answer.
  RowResult TryConnection(const Job& settings, AnswerLimits limits = {});

 private:
  friend Runner New();
  friend Runner NewWithoutLog();
  // Writes the tool from the asset store unless a file is there already;
  // the error when there is none and it cannot be written, so that no row
  // can be written at all.
  Status extractBinary();
  // Whether anyone but this account and the administrators may change the
  // tool, its record or the folders it lies in; such a tool is not run. The
  // answer of the first row holds for the process.
  bool ToolOpenToOthers();
  // Whether the tool at the tool path takes its rows on standard input;
  // decided at the first row.
  bool TakesRowsOnInput();
  // The rows form: `job`'s row through the running tool process, started
  // first when there is none.
  RowResult RunInRowsTool(const Job& job, std::string_view row_name,
                          const BeforeWrite& before_write, AnswerLimits limits);
  // The nine-argument form: one process for `job`'s row.
  RowResult RunAlone(const Job& job, std::string_view row_name, const BeforeWrite& before_write,
                     AnswerLimits limits);
  // Logs the refusal that `result` (a tool's end or answer) makes.
  void LogRefusal(const platform::ProcessResult& result, std::string_view row_name);

  logger::Logger log;
  std::filesystem::path tool_path_;
  std::optional<bool> rows_on_input_;
  std::unique_ptr<RowsTool> rows_tool_;  // the running tool process of that form
  std::string open_text_;                // why the tool is not run, when others may change it
  // The tool file as it was when rows_tool_ started.
  std::optional<platform::FileIdentity> rows_tool_file_;
  // rows_tool_ has written a row of an earlier file already.
  bool rows_tool_used_ = false;
  // The nine-argument form's watch, and the process of its row while it is
  // armed; on the heap, so that a moved Runner's watch still finds it.
  struct AloneWatch {
    platform::PipedProcess* child = nullptr;
    AnswerWatch watch{[this] { child->Kill(); }};
  };
  std::unique_ptr<AloneWatch> alone_watch_;
};

// A runner with the tool path <working directory>/.tmp/runner.exe.
Runner New();

// The same for a command that writes no log: what the runner would log is
// dropped, and its caller reports from the results.
Runner NewWithoutLog();

// Ends the tool's path: the record beside it of the tool this program wrote.
inline constexpr char kRecordSuffix[] = ".written";

// <working directory>/.tmp/runner.exe.
std::filesystem::path ToolPath(const std::filesystem::path& working_directory);

// Deletes everything in <working directory>/.tmp and writes the carried tool
// and its record there, for the installation of the service: nothing that
// was there before may run with the service's rights.
Status WriteToolAfresh(const std::filesystem::path& working_directory);

}  // namespace runner
