#pragma once
// Child processes: a program started with an argument vector (never through a
// shell), in the current folder and environment, standard input empty and
// standard error dropped unless it is asked for on the console.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform {

struct ProcessOptions {
  enum class Output { kCapture, kPassThrough };
  Output output = Output::kCapture;  // the child's standard output
  bool hidden_window = false;        // no console window (Windows)
  // The child's standard error goes to this process's standard error instead
  // of being dropped: for programs whose reasons for failing come only there.
  bool error_to_console = false;
  bool wait = true;  // false: start it and return at once
  // In a process group of its own (Windows: a new process group), so that an
  // interrupt from the console (Ctrl+C, or a service manager's stop) does
  // not reach it: the caller alone decides when it ends.
  bool own_process_group = false;
  // At most this many bytes of captured output are kept; the rest is still
  // read, so that the child never blocks on a full pipe, and only counted.
  std::size_t keep_output = std::numeric_limits<std::size_t>::max();
};

struct ProcessResult {
  bool exited = true;  // false: ended by a signal (POSIX)
  int exit_code = 0;   // the exit code, or the signal number
  // Not empty: waiting for the end failed, and how the child ended is not
  // known (exited is false, exit_code means nothing). Such a child may have
  // done its work.
  std::string wait_error;
  std::string output;                // standard output when captured
  std::uint64_t output_dropped = 0;  // bytes read beyond ProcessOptions::keep_output
};

// Starts `program` with `args` (each reaches the child as one argument) and,
// when asked to, waits for its end. The error is the platform's description
// of why the program could not be started. A program found by name (without
// a folder) is looked up on the PATH.
Result<ProcessResult> RunProcess(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const ProcessOptions& options = {});

// A child whose standard input and output are pipes to this process, for a
// conversation with it: started hidden (no window on Windows), in a process
// group of its own, standard error dropped. Its owner, on one thread, writes
// and reads and finally waits for its end; destroying it without Wait closes
// its input and waits for its end.
class PipedProcess {
 public:
  virtual ~PipedProcess() = default;
  // Writes all of `bytes` to the child's input; an error when the child no
  // longer reads it (it has ended or closed its input).
  virtual Status Write(std::string_view bytes) = 0;
  // Up to `size` bytes of the child's output, waiting for at least one; 0 at
  // its end (the child has ended or closed its output).
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
  // Closes the child's input: it reads its end.
  virtual void CloseInput() = 0;
  // Ends the child at once (SIGKILL, TerminateProcess). Unlike the other
  // calls, any thread may call it while the object lives, also while the
  // owner waits in Read (which then returns 0) or in Wait; a child that has
  // ended already is left alone.
  virtual void Kill() = 0;
  // Closes the input, reads the child's output to its end (keeping at most
  // `keep_output` bytes in the result) and waits for the child to end. Once.
  virtual ProcessResult Wait(std::size_t keep_output) = 0;
};

// Starts `program` with `args` as a PipedProcess. The error is the
// platform's description of why it could not be started. Counts as waited
// for (EndWaitedChildren) until Wait returns.
Result<std::unique_ptr<PipedProcess>> StartPipedProcess(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args);

// Ends every child that a RunProcess call or a PipedProcess is waiting for,
// and keeps those calls, and any new one, from returning or starting a child: for a process
// that is about to end and whose work must not carry on with a child cut off
// under it. Only ending the process may follow.
void EndWaitedChildren();

// "exit status N" (N in hex with 0x from 65536 on), the signal's text, or
// the failed wait's.
std::string ExitText(const ProcessResult& result);

}  // namespace platform
