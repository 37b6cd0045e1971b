#pragma once
// Child processes: a program started with an argument vector (never through a
// shell), in the current folder and environment, standard input empty and
// standard error dropped.

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace platform {

struct ProcessOptions {
  enum class Output { kCapture, kPassThrough };
  Output output = Output::kCapture;  // the child's standard output
  bool hidden_window = false;        // no console window (Windows)
  bool wait = true;                  // false: start it and return at once
};

struct ProcessResult {
  bool exited = true;     // false: ended by a signal (POSIX)
  int exit_code = 0;      // the exit code, or the signal number
  std::string output;     // standard output when captured
};

// Starts `program` with `args` (each reaches the child as one argument) and,
// when asked to, waits for its end. The error is the platform's description
// of why the program could not be started. A program found by name (without
// a folder) is looked up on the PATH.
Result<ProcessResult> RunProcess(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const ProcessOptions& options = {});

// "exit status N" (N in hex with 0x from 65536 on), or the signal's text.
std::string ExitText(const ProcessResult& result);

}  // namespace platform
