#pragma once
// A folder held by a handle, and every file call in it made relative to
// that handle (POSIX: openat, mkdirat, renameat, unlinkat; Windows: opens
// relative to the folder's handle). A folder that others may rename and
// replace by a link while it is used, as whoever drops files may do in the
// watched folder, is then used as it was when it was opened: what a link
// swapped in meanwhile leads to is never touched. Names given to the calls
// are one element of a path, never followed where they are links (or, on
// Windows, any reparse point).
//
// Owned by one user at a time; not thread-safe.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "base/result.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/private_folder.h"
#include "platform/read_dir.h"

namespace platform {

// A plain file opened for reading through a held folder.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
  // Up to `room` bytes into `into`; 0 at the end of the file.
  virtual Result<std::size_t> Read(char* into, std::size_t room) = 0;
  // What the open file is now (its size above all): the file itself, not
  // whatever its name leads to by now.
  virtual Result<FileIdentity> Identity() const = 0;
  // The rest of the file, but never more than `most` bytes, however much it
  // grows meanwhile: a buffer sized by the file's size when it is called.
  virtual Result<ByteBuffer> ReadUpTo(std::size_t most) = 0;
  // Up to `room` bytes from `offset` on; 0 at the end of the file. Where
  // Read goes on afterwards is not defined.
  virtual Result<std::size_t> ReadAt(std::uint64_t offset, char* into, std::size_t room) = 0;

 protected:
  // A buffer for ReadUpTo of a file of `size` bytes (0 when unknown): one
  // byte more than the file has, to see its end at once, and never more than
  // `most`.
  static ByteBuffer BufferFor(std::size_t size, std::size_t most);
  // ReadUpTo's reading: fills `content` by Read, growing it up to `most`.
  Result<ByteBuffer> FillUpTo(ByteBuffer content, std::size_t most);
};

// When a change to a folder's entries goes on the device: before the call
// returns, or with a later Sync() of the folders concerned, which a caller
// that changes many entries at once makes once for all of them.
enum class OnDevice { kNow, kWithNextSync };

class HeldFolder {
 public:
  virtual ~HeldFolder() = default;

  // The folder at `path`. With Links::kRefuse a link (or junction) in its
  // place is refused; with kFollow (the watched folder as configured, which
  // the operator may point anywhere) it is followed once, here.
  static Result<std::unique_ptr<HeldFolder>> Open(const std::filesystem::path& path, Links links);

  // The path it was opened by, for messages only.
  const std::filesystem::path& path() const { return path_; }
  // The path of `name` in it, for messages only.
  std::filesystem::path PathOf(const std::filesystem::path& name) const { return path_ / name; }

  // The folder `name` in it for this program alone, created when missing,
  // by the rules of MakePrivateFolder (private_folder.h): an existing one is
  // used only when it is a real folder of this program's user that nobody
  // else may write. A folder it makes is in this one on the device before
  // the call returns, or with this folder's next Sync() (kWithNextSync).
  virtual Result<std::unique_ptr<HeldFolder>> MakePrivate(
      const std::filesystem::path& name, OnDevice when = OnDevice::kNow) const = 0;
  // The folder `name` in it; a link there is refused.
  virtual Result<std::unique_ptr<HeldFolder>> OpenFolder(
      const std::filesystem::path& name) const = 0;

  // Its entries sorted by name in byte order (as ListDir); an error when it
  // cannot be read whole.
  virtual Result<std::vector<DirEntry>> List() const = 0;
  // Whether anything (a link included) is called `name` in it.
  virtual bool Exists(const std::filesystem::path& name) const = 0;
  // The identity of `name` itself (a link is not followed).
  virtual Result<FileIdentity> IdentityOf(const std::filesystem::path& name) const = 0;

  // The plain file `name`, opened without waiting: a link, a named pipe or a
  // device is refused.
  virtual Result<std::unique_ptr<HeldFile>> OpenFile(const std::filesystem::path& name) const = 0;
  // The whole plain file `name`.
  Result<std::string> ReadWhole(const std::filesystem::path& name) const;

  // Gives the file `name` the access list that what is created in this
  // folder inherits, replacing its own, so that whoever could open it
  // before cannot open it again (a writer's open handle stays open: the
  // reading must not trust its size). Windows only, where a file moved in
  // keeps the access list it had, and its writer could reach it by its
  // path; on POSIX nobody else may enter a private folder, and nothing
  // happens.
  virtual Status TakeOver(const std::filesystem::path& name) const = 0;

  // Writes `bytes` into the new file `name` and puts it on the device (as
  // WriteNewFile of durable_file.h).
  virtual Status WriteNew(const std::filesystem::path& name, std::string_view bytes,
                          bool* exists = nullptr) const = 0;
  // Appends `bytes` to the file `name` (created, POSIX: 0600, when missing)
  // in one write; nothing is synced: for records whose loss costs little.
  virtual Status AppendUnsynced(const std::filesystem::path& name,
                                std::string_view bytes) const = 0;
  // Creates the empty file `name` (POSIX: 0600) when it is missing; nothing
  // is synced: a mark whose name goes on the device with the next sync.
  virtual Status CreateEmpty(const std::filesystem::path& name) const = 0;
  // The file `name` for appending durably, created when missing (as
  // DurableAppendFile of durable_file.h); a link there is refused.
  virtual Result<std::unique_ptr<DurableAppendFile>> OpenAppend(
      const std::filesystem::path& name) const = 0;
  // Renames `from` over `to`, both in this folder, and puts the rename on
  // the device.
  virtual Status Replace(const std::filesystem::path& from,
                         const std::filesystem::path& to) const = 0;
  // Removes the file `name` (no error when it is gone); the removal is not
  // synced.
  virtual Status Remove(const std::filesystem::path& name) const = 0;
  // Removes the empty folder `name` (no error when it is gone).
  virtual Status RemoveFolder(const std::filesystem::path& name) const = 0;
  // Puts its entries on the device (as SyncFolder of private_folder.h).
  virtual Status Sync() const = 0;

  // The lock of this folder (as FolderLock::TryTake of folder_lock.h).
  virtual Result<std::unique_ptr<FolderLock>> TryLock() const = 0;

  // Moves `name` of this folder to `to_name` in `to` without replacing an
  // existing one, and puts both folders on the device before it returns
  // (as MoveDurably of private_folder.h, `*in_use` too). With kWithNextSync
  // the caller syncs `to` and then this folder itself, in that order.
  // Windows writes every move through, whichever is asked.
  virtual Status MoveTo(const std::filesystem::path& name, const HeldFolder& to,
                        const std::filesystem::path& to_name, bool* in_use = nullptr,
                        OnDevice when = OnDevice::kNow) const = 0;

 protected:
  explicit HeldFolder(std::filesystem::path path) : path_(std::move(path)) {}

 private:
  std::filesystem::path path_;
};

}  // namespace platform
