#pragma once
// Writes one tracking row into the ERP by running the ERP write tool, which
// the program carries inside itself and writes to .tmp below the working
// directory on first use. One Runner per row, on the thread of the import pass.

#include <cstdint>
#include <filesystem>
#include <string>

#include "logger/logger.h"

namespace runner {

class Runner {
 public:
  // Runs the tool with the database settings and the row's values and waits
  // for it, without a time limit. A failure is logged through Error (and so
  // mailed); the result tells the caller whether the row was written.
  bool Run(const std::string& host, const std::string& name, const std::string& user,
           const std::string& password, std::int64_t kuser, const std::string& id,
           const std::string& date, const std::string& code, const std::string& info);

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
