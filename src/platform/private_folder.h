#pragma once
// Folders and moves that the import's state depends on. The work area lies
// inside the watched folder, where whoever drops files may also create
// things first; and every move of an import file must be on the device
// before the step that relies on it.

#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace platform {

// Creates `folder` (not its parents) for this program alone: 0700 on POSIX;
// on Windows an access list of its own, not inherited, that gives the
// system account, the administrators and this program's account full
// control and nobody else any right. An existing one is used only when it
// is a real folder owned by this program's user (Windows: or the system
// account or the administrators) that no one else may write, nor anything
// created in it; a link or junction in its place is refused, since it would
// lead the program's writes elsewhere. A folder it makes is in its parent
// on the device before the call returns (POSIX: the parent flushed), so
// that nothing is put into a folder that a power loss could take away.
Status MakePrivateFolder(const std::filesystem::path& folder);

// Puts the entries of `folder` (names created, renamed, removed) on the
// device. Windows, where a folder can be flushed only with write access to
// it, which a service account may lack: done where it can be, and the moves
// above are written through instead.
Status SyncFolder(const std::filesystem::path& folder);

// Renames `from` to `to` without replacing an existing `to`, and puts both
// folders on the device before it returns. The folder of `to` is opened
// once without following a link and the rename made relative to that
// handle, so a folder swapped for a link or junction meanwhile is refused,
// not followed. `*in_use` tells a file that its writer still holds so that
// it cannot be moved (Windows): not an error of the file, only too early.
Status MoveDurably(const std::filesystem::path& from, const std::filesystem::path& to,
                   bool* in_use = nullptr);

// Renames `from` over `to` (a file written whole under a temporary name
// taking its place) and puts the rename on the device before it returns.
Status ReplaceDurably(const std::filesystem::path& from, const std::filesystem::path& to);

// What tells whether a file is still the one that was read.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  // A plain file, not a folder, a link, a named pipe or a device, whose
  // opening or reading could wait for ever.
  bool regular = true;
  bool SameFile(const FileIdentity& o) const { return volume == o.volume && file == o.file; }
  bool operator==(const FileIdentity&) const = default;
};

// The identity of `path` itself (a link is not followed).
Result<FileIdentity> IdentityOf(const std::filesystem::path& path);

// Whether some process holds the file `path` open for writing, so that what
// it writes next still lands in the file wherever the file was moved: a
// rename does not cut a writer off. Linux: a read lease cannot be had on it.
// False where this cannot be told: on Windows, which refuses to move a file
// that its writer holds, and on Linux without the right to a lease (neither
// the file's owner nor CAP_LEASE) or on a file system without leases.
bool HeldOpenForWriting(const std::filesystem::path& path);

}  // namespace platform
