#pragma once
// Child processes: a program started with an argument vector (never through a
// shell), in the current folder and environment, standard input empty and
// standard error dropped.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "util/result.h"

namespace platform {

struct ProcessOptions {
  enum class Output { kCapture, kPassThrough };
  Output output = Output::kCapture;  // the child's standard output
  bool hidden_window = false;        // no console window (Windows)
  bool wait = true;                  // false: start it and return at once
  // In a process group of its own (Windows: a new process group), so that an
  // interrupt from the console (Ctrl+C, or a service manager's stop) does
  // not reach it: the caller alone decides when it ends.
  bool own_process_group = false;
  // At most this many bytes of captured output are kept; the rest is still
  // read, so that the child never blocks on a full pipe, and only counted.
  std::size_t keep_output = std::numeric_limits<std::size_t>::max();
};

struct ProcessResult {
  bool exited = true;     // false: ended by a signal (POSIX)
  int exit_code = 0;      // the exit code, or the signal number
  std::string output;     // standard output when captured
  std::uint64_t output_dropped = 0;  // bytes read beyond ProcessOptions::keep_output
};

// Starts `program` with `args` (each reaches the child as one argument) and,
// when asked to, waits for its end. The error is the platform's description
// of why the program could not be started. A program found by name (without
// a folder) is looked up on the PATH.
Result<ProcessResult> RunProcess(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const ProcessOptions& options = {});

// Ends every child that a RunProcess call is waiting for, and keeps those
// calls, and any new one, from returning or starting a child: for a process
// that is about to end and whose work must not carry on with a child cut off
// under it. Only ending the process may follow.
void EndWaitedChildren();

// "exit status N" (N in hex with 0x from 65536 on), or the signal's text.
std::string ExitText(const ProcessResult& result);

}  // namespace platform
