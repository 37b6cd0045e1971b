#pragma once
// Writes one tracking row into the ERP by running the ERP write tool, which
// the program carries inside itself and writes to .tmp below the working
// directory on first use. One Runner per row, on the thread of the import pass.

#include <cstdint>
#include <filesystem>
#include <string>

#include "logger/logger.h"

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

class Runner {
 public:
  // Runs the tool for `job` and waits for it, without a time limit. A
  // refusal is logged through Error (and so mailed). The tool runs in a
  // process group of its own: a console interrupt meant for this program
  // does not end it in the middle of a row.
  Outcome Run(const Job& job);

  const std::filesystem::path& ToolPath() const { return toolPath; }

 private:
  friend Runner New();
  // Writes the tool from the asset store unless a file is there already.
  void extractBinary();

  logger::Logger log;
  std::filesystem::path toolPath;
};

// A runner with the tool path <working directory>/.tmp/runner.exe.
Runner New();

}  // namespace runner
