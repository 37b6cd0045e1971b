#pragma once
// Writes tracking rows into the ERP by running the ERP write tool, which the
// program carries inside itself and writes to .tmp below the working
// directory on first use. The tool the program carries writes all rows of a
// Runner in one process (rows on its standard input); any other tool found
// there is started once per row with the nine values as arguments. One
// Runner per import file, on the thread of the import pass.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "logger/logger.h"
#include "platform/process.h"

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

enum class Outcome {
  kWritten,  // the tool ended with exit code 0
  kRefused,  // it could not be started, ended with another code or by a signal
};

class RowsTool;

class Runner {
 public:
  Runner();
  Runner(Runner&&) noexcept;
  Runner& operator=(Runner&&) noexcept;
  // Ends the tool process that took this Runner's rows, if one still runs.
  ~Runner();

  // Writes `job`'s row through the tool and waits for its outcome, without
  // a time limit. A refusal is logged through Error (and so mailed). The
  // tool runs in a process group of its own: a console interrupt meant for
  // this program does not end it in the middle of a row. A tool process that
  // ends in the middle of a row fails that row; the next row starts a new one.
  // `row_name` says which row of which file this is; a refusal's error ends
  // with it, so that an operator who has only the mail knows the shipment.
  Outcome Run(const Job& job, std::string_view row_name = {});

 private:
  friend Runner New();
  // Writes the tool from the asset store unless a file is there already.
  void extractBinary();
  // Whether the tool at the tool path takes its rows on standard input;
  // decided at the first row.
  bool TakesRowsOnInput();
  // The rows form: `job`'s row through the running tool process, started
  // first when there is none.
  Result<platform::ProcessResult> RunInRowsTool(const Job& job);
  // The nine-argument form: one process for `job`'s row.
  Result<platform::ProcessResult> RunAlone(const Job& job);

  logger::Logger log;
  std::filesystem::path tool_path_;
  std::optional<bool> rows_on_input_;
  std::unique_ptr<RowsTool> rows_tool_;  // the running tool process of that form
};

// A runner with the tool path <working directory>/.tmp/runner.exe.
Runner New();

}  // namespace runner
