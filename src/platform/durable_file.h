#pragma once
// Files whose content must be on the device when a call returns, so that a
// crash or a power loss a moment later keeps it: the import journal, the
// file of the rows the ERP refused, the tools the program carries. POSIX: fdatasync (and fsync of
// the folder for a new entry); Windows: FlushFileBuffers.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/result.h"

namespace platform {

// A file opened for appending, created when missing, never truncated. Each
// Append is one write call followed by a flush to the device; a crash can
// therefore only cut the last record short. Owned by one user; not
// thread-safe.
class DurableAppendFile {
 public:
  static Result<std::unique_ptr<DurableAppendFile>> Open(const std::filesystem::path& file);
  virtual ~DurableAppendFile() = default;
  virtual Status Append(std::string_view bytes) = 0;
};

// Writes `bytes` into the new file `file` (POSIX: with `mode`, subject to
// the umask) and flushes it to the device. An existing file of that name is
// never replaced: the error then says so, and `*exists` (when given) is set.
Status WriteNewFile(const std::filesystem::path& file, std::string_view bytes,
                    bool* exists = nullptr, unsigned mode = 0644);

// Writes `bytes` as the whole of `file` (POSIX: with `mode`), so that a
// crash or a power loss at any moment leaves either the file as it was or
// all of the new bytes, never a part: written under the temporary name
// `file` + ".new" (one left over is replaced), flushed to the device,
// renamed over `file`, and the folder flushed (Windows: the move written
// through). For the files the program writes for itself and later trusts,
// such as the tools it carries and their record.
Status WriteFileDurably(const std::filesystem::path& file, std::string_view bytes, unsigned mode);

}  // namespace platform
