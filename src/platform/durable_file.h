#pragma once
// Files whose content must be on the device when a call returns, so that a
// crash or a power loss a moment later keeps it: the import journal and the
// file of the rows the ERP refused. POSIX: fdatasync (and fsync of the
// folder for a new entry); Windows: FlushFileBuffers.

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

// Writes `bytes` into the new file `file` and flushes it to the device. An
// existing file of that name is never replaced: the error then says so, and
// `*exists` (when given) is set.
Status WriteNewFile(const std::filesystem::path& file, std::string_view bytes,
                    bool* exists = nullptr);

}  // namespace platform
