#pragma once
// File-system operations whose behaviour differs between the platforms
// (permissions, links, replacing renames). Plain reading and listing use
// std::filesystem directly.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "base/result.h"

namespace platform {

// Creates `dir` and every missing parent with `mode` (subject to the umask;
// ignored on Windows). An existing folder is fine. Each folder it makes is
// in its parent on the device before the call returns (POSIX: the parent
// flushed).
Status CreateDirectories(const std::filesystem::path& dir, unsigned mode);

// Takes away from `path`'s permission bits whatever `mode` does not grant,
// so that a file or folder made with wider rights by an earlier version is
// narrowed. POSIX only; on Windows the folder's ACL decides and nothing
// changes.
Status NarrowMode(const std::filesystem::path& path, unsigned mode);

// Creates or truncates `file` and writes `bytes` into it; a new file gets `mode`.
Status WriteWholeFile(const std::filesystem::path& file, std::string_view bytes, unsigned mode);

// Reads the whole file; the error text names the file and the system's reason.
// With Links::kRefuse a link (or, on Windows, any reparse point) in place of
// the file is not followed but refused: for files in folders that others may
// write, where a link could lead to what they must not read; and anything
// but a plain file (a named pipe, a device) is refused without waiting.
enum class Links { kFollow, kRefuse };
Result<std::string> ReadWholeFile(const std::filesystem::path& file, Links links = Links::kFollow);

// The same into a buffer that is not cleared first, for import files of a
// hundred megabytes.
Result<ByteBuffer> ReadWholeFileBytes(const std::filesystem::path& file,
                                      Links links = Links::kFollow);

// Reads the file from start to end, giving each piece as it is read to
// `take`: for going through a file too big to hold twice.
Status ReadInPieces(const std::filesystem::path& file,
                    const std::function<void(std::string_view)>& take,
                    Links links = Links::kFollow);

// Renames `from` to `to`, replacing an existing `to`.
Status RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether `path` itself is a symbolic link or, on Windows, any other
// reparse point (a junction, a mount point): something that leads elsewhere.
// False when it does not exist.
bool IsLink(const std::filesystem::path& path);

// Deletes whatever is called `link` and creates a symbolic link to `target`
// there. Failures are reported but callers usually carry on without the link.
Status ReplaceSymlink(const std::filesystem::path& target, const std::filesystem::path& link);

// A file opened for appending, created with `mode` when missing, never
// truncated. Owned by one user; not thread-safe.
class AppendFile {
 public:
  static Result<std::unique_ptr<AppendFile>> Open(const std::filesystem::path& file, unsigned mode);
  virtual ~AppendFile() = default;
  // One write call for the whole chunk.
  virtual Status Append(std::string_view bytes) = 0;
  virtual Status Close() = 0;
};

}  // namespace platform
