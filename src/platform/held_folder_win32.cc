// clang-format off
#include <windows.h>  // before <aclapi.h> and <winternl.h>, which need its types
#include <aclapi.h>
#include <winternl.h>
// clang-format on

#include <algorithm>
#include <string>
#include <vector>

#include "platform/access_rules_win32.h"
#include "platform/extended_path_win32.h"
#include "platform/file_handle_win32.h"
#include "platform/held_folder.h"
#include "platform/path_text.h"
#include "platform/system_error.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using win32::kShareAll;
using win32::UniqueHandle;

// Compared with the raw status of NtCreateFile. NTSTATUS is signed and failures have the top bit
// set, which is why the code tests for failure with `status < 0`.
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103);

// Processes exclude each other only if they open the same name, so one with a changed name would
// no longer see a lock held under the old one.
constexpr wchar_t kLockFileName[] = L".lumeport.lock";

// What a folder's handle may do: list it, add files and folders, and read
// its access list (for the check of a private folder).
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                      FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL |
                                      SYNCHRONIZE;

// Turns the native status into a Win32 error code first, so both kinds of failure get their words
// from SystemErrorText.
std::string StatusText(NTSTATUS status) {
  return SystemErrorText(static_cast<int>(::RtlNtStatusToDosError(status)));
}

// Keeps the raw status beside the handle, since callers act on particular failures, such as a name
// collision or a sharing violation, before turning it into text.
struct Opened {
  UniqueHandle handle;
  NTSTATUS status = 0;
  // Nonnegative covers success and informational codes. The default status is 0, so the handle
  // must be tested as well.
  bool ok() const { return status >= 0 && handle.valid(); }
};

// `name` opened relative to the folder `root`, never following a reparse
// point at it: the name is looked up in that folder, whatever has become of
// the folder's path meanwhile.
Opened OpenRelative(HANDLE root, const fs::path& name, ACCESS_MASK access, ULONG share,
                    ULONG disposition, ULONG options, PSECURITY_DESCRIPTOR descriptor = nullptr,
                    bool inheritable = false, ULONG attributes = FILE_ATTRIBUTE_NORMAL) {
  // Callers choose by `disposition` whether the entry must exist, must be new or may be either,
  // and by `options` whether it must be a folder or a file.
  const std::wstring& wide = name.native();
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(wide.c_str());
  // Lengths are in bytes and leave out the terminator: "abc" gives 6. The buffer is borrowed from
  // `name`, which outlives the call.
  text.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES object;
  // The native call compares names by exact case unless told otherwise; the flag gives the
  // matching that Win32 programs expect. With `root` set, the name must be relative to it.
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE | (inheritable ? OBJ_INHERIT : 0),
                             root, descriptor);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  Opened opened;
  // Synchronous mode needs the SYNCHRONIZE right, so it is added for each caller.
  // FILE_OPEN_REPARSE_POINT opens a link itself instead of its target, so the open succeeds on a
  // link, and callers that must refuse one look at the attributes afterwards.
  opened.status = ::NtCreateFile(
      &handle, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share, disposition,
      options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  // The handle is taken over only on success; after a failure there is nothing to close.
  if (opened.status >= 0) opened.handle.reset(handle);
  return opened;
}

bool IsReparsePoint(DWORD attributes) {
  // INVALID_FILE_ATTRIBUTES has all bits set and would pass the bit test, so it is ruled out
  // first.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The attributes of what `handle` is; INVALID_FILE_ATTRIBUTES when unknown.
DWORD AttributesOf(HANDLE handle) {
  // Asks the open handle, so the answer cannot be about something that took over the name later.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return tag.FileAttributes;
}

// Renames the open `file` to `name` in the folder `folder`.
NTSTATUS RenameInto(HANDLE file, HANDLE folder, const fs::path& name, bool replace) {
  // `file` must have been opened with the DELETE right, which a rename requires.
  const std::wstring& wide = name.native();
  // The structure already has room for one character, so adding the whole name is always enough.
  // "a.txt" adds 10 bytes.
  std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFORMATION) + wide.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  // Makes the name relative to the open folder, so the target does not depend on the folder's
  // path.
  rename->RootDirectory = folder;
  // In bytes and without a terminator, which is why `copy` adds none.
  rename->FileNameLength = static_cast<ULONG>(wide.size() * sizeof(wchar_t));
  wide.copy(rename->FileName, wide.size());
  IO_STATUS_BLOCK io{};
  return ::NtSetInformationFile(file, &io, rename, static_cast<ULONG>(buffer.size()),
                                FileRenameInformation);
}

// The new entry on the disk, where the file system can flush a folder (a
// share may not, and a handle without write access may not either).
Status FlushFolder(HANDLE folder, const fs::path& shown) {
  if (!::FlushFileBuffers(folder)) {
    // Read at once, before another call can replace it. The three codes below mean that this
    // folder cannot be flushed and pass as success; others are reported, though the rename before
    // the flush has already happened.
    const DWORD error = ::GetLastError();
    if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED &&
        error != ERROR_ACCESS_DENIED) {
      return Error{PathErrorText("flush", PathText(shown), static_cast<int>(error))};
    }
  }
  return Status::Ok();
}

// Owns the handle of one open file; the path is kept for error messages and does not reopen
// anything.
class Win32HeldFile final : public HeldFile {
 public:
  Win32HeldFile(UniqueHandle handle, fs::path path)
      : handle_(std::move(handle)), path_(std::move(path)) {}

  Result<std::size_t> Read(char* into, std::size_t room) override {
    // ReadFile takes a 32-bit count, so one call asks for at most 0x40000000 bytes, 1 GiB. With
    // room for 3 GiB the caller gets 1 GiB at most and must call again; 0 means the end.
    DWORD chunk = room > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room);
    DWORD got = 0;
    if (!::ReadFile(handle_.get(), into, chunk, &got, nullptr)) {
      const int error = LastSystemError();
      // The end of the file is a plain result of 0 bytes, not an error.
      if (error == ERROR_HANDLE_EOF) return std::size_t{0};
      return Error{PathErrorText("read", PathText(path_), error)};
    }
    return static_cast<std::size_t>(got);
  }
  Result<FileIdentity> Identity() const override {
    return win32::IdentityOfHandle(handle_.get(), path_);
  }
  Result<std::size_t> ReadAt(std::uint64_t offset, char* into, std::size_t room) override {
    OVERLAPPED at{};
    // The offset travels in two halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD chunk = room > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room);
    DWORD got = 0;
    if (!::ReadFile(handle_.get(), into, chunk, &got, &at)) {
      const int error = LastSystemError();
      // With an OVERLAPPED offset, a read at or past the end fails with this code instead of
      // succeeding with 0 bytes, so without this branch the normal end would look like an error.
      if (error == ERROR_HANDLE_EOF) return std::size_t{0};
      return Error{PathErrorText("read", PathText(path_), error)};
    }
    return static_cast<std::size_t>(got);
  }
  Result<ByteBuffer> ReadUpTo(std::size_t most) override {
    LARGE_INTEGER size{};
    // Only a hint for the buffer: a failed call or an empty file gives 0, and the filling is still
    // bounded by `most`.
    const std::size_t known = ::GetFileSizeEx(handle_.get(), &size) && size.QuadPart > 0
                                  ? static_cast<std::size_t>(size.QuadPart)
                                  : 0;
    return FillUpTo(BufferFor(known, most), most);
  }

 private:
  UniqueHandle handle_;
  fs::path path_;
};

// Holds a folder by its handle and reaches entries through OpenRelative. That call opens links
// themselves, so the methods that hand out folders, files or append files check the attributes of
// the result and refuse reparse points. The path inherited from HeldFolder serves messages.
class Win32HeldFolder final : public HeldFolder {
 public:
  Win32HeldFolder(UniqueHandle handle, fs::path path)
      : HeldFolder(std::move(path)), handle_(std::move(handle)) {}

  // Created with an access list of its own, for the system account, the
  // administrators and this account only; one that exists already must be
  // as safe, since whoever drops files may have made it first.
  // There is no folder to sync here (Sync does nothing, a move is written
  // through), so `when` changes nothing.
  Result<std::unique_ptr<HeldFolder>> MakePrivate(const fs::path& name,
                                                  OnDevice /*when*/) const override {
    const fs::path shown = PathOf(name);
    // Built before the open, so that a new folder has its access list from the moment it exists
    // and is never open to others in between.
    auto descriptor = win32::MakePrivateDescriptor();
    if (!descriptor.ok()) return Error{descriptor.error()};
    // The descriptor counts only when the folder is created. FILE_OPEN_IF opens an existing one
    // with the access list it has, which is why the list is read back and judged below.
    Opened opened = OpenRelative(handle_.get(), name, kFolderAccess, kShareAll, FILE_OPEN_IF,
                                 FILE_DIRECTORY_FILE, &descriptor.value()->descriptor);
    // FILE_DIRECTORY_FILE makes the open fail like this when a plain file has the name.
    if (opened.status == kNotADirectory) return Error{PathText(shown) + " is not a folder"};
    if (!opened.ok()) return Error{"mkdir " + PathText(shown) + ": " + StatusText(opened.status)};
    const DWORD kind = AttributesOf(opened.handle.get());
    // A junction opens without error as a folder, so only its attributes give it away.
    if (IsReparsePoint(kind)) {
      return Error{PathText(shown) + " is a link or junction, which is not followed"};
    }
    if (kind == INVALID_FILE_ATTRIBUTES || !(kind & FILE_ATTRIBUTE_DIRECTORY)) {
      return Error{PathText(shown) + " is not a folder"};
    }
    auto trusted = win32::Trusted(/*with_this_account=*/true);
    if (!trusted.ok()) return Error{trusted.error()};
    PSID owner = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR present = nullptr;
    // Reads owner and access list from the open handle, so the folder judged is the folder
    // returned. A new folder goes through the same check as an old one.
    DWORD rc = ::GetSecurityInfo(opened.handle.get(), SE_FILE_OBJECT,
                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                 nullptr, &acl, nullptr, &present);
    if (rc != ERROR_SUCCESS) {
      return Error{PathErrorText("GetSecurityInfo", PathText(shown), static_cast<int>(rc))};
    }
    // `owner` and `acl` point into `present`, so it may be freed only after this call has looked
    // at them. A result that is set means somebody else has access, and the folder is refused.
    auto opening = win32::OpeningFor(owner, acl, trusted.value(), win32::Reach::kFolderAndContents);
    ::LocalFree(present);
    if (opening) return Error{PathText(shown) + " " + win32::OpeningText(*opening)};
    return std::unique_ptr<HeldFolder>(new Win32HeldFolder(std::move(opened.handle), shown));
  }

  Result<std::unique_ptr<HeldFolder>> OpenFolder(const fs::path& name) const override {
    // Opens an existing folder and leaves its access list unjudged; MakePrivate is the one that
    // checks it.
    Opened opened =
        OpenRelative(handle_.get(), name, kFolderAccess, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE);
    if (!opened.ok()) {
      return Error{PathErrorText("open", PathText(PathOf(name)),
                                 static_cast<int>(::RtlNtStatusToDosError(opened.status)))};
    }
    const DWORD kind = AttributesOf(opened.handle.get());
    // Unknown attributes are refused like a link: a folder is handed out only when it is known to
    // be one.
    if (IsReparsePoint(kind) || kind == INVALID_FILE_ATTRIBUTES ||
        !(kind & FILE_ATTRIBUTE_DIRECTORY)) {
      return Error{PathText(PathOf(name)) + " is a link or no folder, which is not followed"};
    }
    return std::unique_ptr<HeldFolder>(new Win32HeldFolder(std::move(opened.handle), PathOf(name)));
  }

  Result<std::vector<DirEntry>> List() const override {
    std::vector<DirEntry> entries;
    // One call fills this with as many entries as fit; the outer loop asks for the next batch
    // until none are left.
    std::vector<BYTE> buffer(64 * 1024);
    // The handle remembers how far a listing has come. The restart class sets it back to the
    // start, so each List sees the whole folder; the following calls use the class that continues.
    FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
    for (;;) {
      if (!::GetFileInformationByHandleEx(handle_.get(), kind, buffer.data(),
                                          static_cast<DWORD>(buffer.size()))) {
        const int error = LastSystemError();
        // The ordinary end of the listing. Another error drops the entries gathered so far and is
        // returned.
        if (error == ERROR_NO_MORE_FILES) break;
        return Error{"cannot list " + PathText(path()) + ": " + SystemErrorText(error)};
      }
      kind = FileFullDirectoryInfo;
      for (std::size_t at = 0;;) {
        const auto* info = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + at);
        // The name has no terminator and its length is in bytes: 10 bytes make 5 characters.
        std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") {
          // A junction is no folder here: it is never followed.
          const bool is_dir = (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                              !(info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
          fs::path native_name(std::move(name));
          std::string text = PathText(native_name);
          entries.push_back(DirEntry{std::move(text), std::move(native_name), is_dir});
        }
        // Offsets count from the current entry, and 0 marks the last of the batch. With steps of
        // 96 and 104 the entries lie at 0, 96 and 200.
        if (info->NextEntryOffset == 0) break;
        at += info->NextEntryOffset;
      }
    }
    // The order the file system gives is not relied on; the list comes out sorted by name.
    SortByName(&entries);
    return entries;
  }

  bool Exists(const fs::path& name) const override {
    // Asks for the attributes only, so a file that another process holds without sharing can still
    // be opened for this.
    Opened opened =
        OpenRelative(handle_.get(), name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0);
    // Only the two not-found codes mean absent. An entry that cannot be opened for another reason,
    // such as denied access, still counts as existing, so its name is not taken for free.
    return opened.ok() || (opened.status != kNameNotFound && opened.status != kPathNotFound);
  }

  Result<FileIdentity> IdentityOf(const fs::path& name) const override {
    // For a link, this is the identity of the link and not of its target.
    Opened opened =
        OpenRelative(handle_.get(), name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0);
    if (!opened.ok()) return Error{OpenError(name, opened.status)};
    return win32::IdentityOfHandle(opened.handle.get(), PathOf(name));
  }

  Result<std::unique_ptr<HeldFile>> OpenFile(const fs::path& name) const override {
    // The option makes the open fail for a folder. Sharing everything lets others go on writing,
    // renaming or deleting the file while it is held.
    Opened opened = OpenRelative(handle_.get(), name, FILE_GENERIC_READ, kShareAll, FILE_OPEN,
                                 FILE_NON_DIRECTORY_FILE);
    if (!opened.ok()) return Error{OpenError(name, opened.status)};
    // The handle would be that of the link itself, so it is refused before anything is read.
    if (IsReparsePoint(AttributesOf(opened.handle.get()))) {
      return Error{PathText(PathOf(name)) + " is a link, which is not followed"};
    }
    // Turns away pipes and character devices, which can be opened by name as well.
    if (::GetFileType(opened.handle.get()) != FILE_TYPE_DISK) {
      return Error{PathText(PathOf(name)) + " is not a plain file"};
    }
    return std::unique_ptr<HeldFile>(new Win32HeldFile(std::move(opened.handle), PathOf(name)));
  }

  // The entries of a private folder (private_folder.h), explicit and not
  // inherited from anything above: the folder of a claim is one.
  Status TakeOver(const fs::path& name) const override {
    // Asks only for the rights to read and change the access list, so the file's content cannot be
    // touched through this handle.
    Opened opened = OpenRelative(handle_.get(), name, WRITE_DAC | READ_CONTROL, kShareAll,
                                 FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    if (!opened.ok()) return Error{OpenError(name, opened.status)};
    auto descriptor = win32::MakePrivateDescriptor();
    if (!descriptor.ok()) return Error{descriptor.error()};
    // A file moved within a volume keeps the access list it had, so a new one has to be set
    // outright. The PROTECTED flag stops entries from being inherited from the folder; the owner
    // stays as it is, since none is passed.
    const DWORD rc =
        ::SetSecurityInfo(opened.handle.get(), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, descriptor.value()->acl.get(), nullptr);
    if (rc != ERROR_SUCCESS) {
      return Error{PathErrorText("SetSecurityInfo", PathText(PathOf(name)), static_cast<int>(rc))};
    }
    return Status::Ok();
  }

  Status WriteNew(const fs::path& name, std::string_view bytes, bool* exists) const override {
    if (exists) *exists = false;
    // FILE_CREATE fails if the name is taken, so nothing is overwritten. Sharing is 0, so no other
    // process can open the half-written file until the handle is closed.
    Opened opened = OpenRelative(handle_.get(), name, FILE_GENERIC_WRITE, 0, FILE_CREATE,
                                 FILE_NON_DIRECTORY_FILE);
    if (!opened.ok()) {
      // True for a taken name only; after other failures the caller sees false and the error.
      if (exists) *exists = opened.status == kNameCollision;
      return Error{OpenError(name, opened.status)};
    }
    return win32::WriteDurably(opened.handle.get(), bytes, PathOf(name));
  }

  Status AppendUnsynced(const fs::path& name, std::string_view bytes) const override {
    // With the append right but not the right to write data, the system puts each write at the end
    // of the file, whatever the position. The file is made if it is missing, and nothing is
    // flushed here.
    Opened opened = OpenRelative(handle_.get(), name, FILE_APPEND_DATA, kShareAll, FILE_OPEN_IF,
                                 FILE_NON_DIRECTORY_FILE);
    if (!opened.ok()) return Error{OpenError(name, opened.status)};
    return win32::WriteAll(opened.handle.get(), bytes, PathOf(name));
  }

  Status CreateEmpty(const fs::path& name) const override {
    // Opens or creates without truncating, so an existing file keeps its content. The handle is
    // closed on return.
    Opened opened = OpenRelative(handle_.get(), name, FILE_GENERIC_WRITE, kShareAll, FILE_OPEN_IF,
                                 FILE_NON_DIRECTORY_FILE);
    if (!opened.ok()) return Error{OpenError(name, opened.status)};
    return Status::Ok();
  }

  Result<std::unique_ptr<DurableAppendFile>> OpenAppend(const fs::path& name) const override {
    // The right to read attributes is there for the link check below; appending alone would not
    // allow it.
    Opened opened = OpenRelative(handle_.get(), name, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                 kShareAll, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE);
    if (!opened.ok()) return Error{OpenError(name, opened.status)};
    if (IsReparsePoint(AttributesOf(opened.handle.get()))) {
      return Error{PathText(PathOf(name)) + " is a link, which is not followed"};
    }
    return win32::DurableAppendFileOver(std::move(opened.handle), PathOf(name));
  }

  Status Replace(const fs::path& from, const fs::path& to) const override {
    // DELETE is the right a rename needs. Write-through asks for the change to reach the disk with
    // the call.
    Opened file = OpenRelative(handle_.get(), from, DELETE, kShareAll, FILE_OPEN,
                               FILE_NON_DIRECTORY_FILE | FILE_WRITE_THROUGH);
    // A failed open and a failed rename end in the same message, with the status of whichever step
    // failed.
    NTSTATUS status =
        file.ok() ? RenameInto(file.handle.get(), handle_.get(), to, true) : file.status;
    if (status < 0) {
      return Error{"rename " + PathText(PathOf(from)) + " " + PathText(PathOf(to)) + ": " +
                   StatusText(status)};
    }
    // An error from here comes after the rename, when `to` already names the new file.
    return FlushFolder(handle_.get(), path());
  }

  Status Remove(const fs::path& name) const override {
    // The kind makes the open fail for a folder, so this removes files only, just as RemoveFolder
    // does not remove a file.
    return Delete(name, FILE_NON_DIRECTORY_FILE);
  }

  Status RemoveFolder(const fs::path& name) const override {
    return Delete(name, FILE_DIRECTORY_FILE);
  }

  // Each move and replacement is written through and flushed, so there is
  // nothing left to flush here.
  Status Sync() const override { return Status::Ok(); }

  // The hidden lock file in the folder, opened without sharing and
  // inherited by the children started while it is held (folder_lock.h).
  // Read access only: the file is never written, so watchers of the folder
  // see it only once.
  Result<std::unique_ptr<FolderLock>> TryLock() const override {
    // Sharing is 0, so the open handle is the lock, not the file's presence: a file left behind by
    // an ended process does not block anyone. Children that inherited the handle keep the lock
    // until they close it or end.
    Opened opened =
        OpenRelative(handle_.get(), kLockFileName, FILE_GENERIC_READ, 0, FILE_OPEN_IF,
                     FILE_NON_DIRECTORY_FILE, nullptr, /*inheritable=*/true, FILE_ATTRIBUTE_HIDDEN);
    // Held by someone else is a normal answer: a null lock inside a successful result. Callers
    // must test both the result and the pointer.
    if (opened.status == kSharingViolation) return std::unique_ptr<FolderLock>();
    if (!opened.ok()) return Error{OpenError(kLockFileName, opened.status)};
    return win32::FolderLockOver(std::move(opened.handle));
  }

  Status MoveTo(const fs::path& name, const HeldFolder& to, const fs::path& to_name,
                bool* in_use, OnDevice /*when*/) const override {
    if (in_use) *in_use = false;
    // The cast is unchecked: `to` must be a folder of this same implementation.
    const auto& target = static_cast<const Win32HeldFolder&>(to);
    auto failed = [&](NTSTATUS status) {
      return Error{"rename " + PathText(PathOf(name)) + " " + PathText(to.PathOf(to_name)) + ": " +
                   StatusText(status)};
    };
    // Only the right to delete: a writer that still holds the file without
    // letting it be deleted is told by a sharing violation. Written
    // through: the rename is on the disk before the call returns.
    Opened file =
        OpenRelative(handle_.get(), name, DELETE, kShareAll, FILE_OPEN, FILE_WRITE_THROUGH);
    // The options name neither file nor folder, so either kind can be moved.
    if (!file.ok()) {
      // Tells the caller that the file is still held by another process, so trying again later may
      // work. Other failures leave it false.
      if (in_use) *in_use = file.status == kSharingViolation;
      return failed(file.status);
    }
    // An existing target is never replaced.
    if (NTSTATUS status = RenameInto(file.handle.get(), target.handle_.get(), to_name, false);
        status < 0) {
      // A taken target name ends here too, with the source still in its place.
      return failed(status);
    }
    // Comes after the move, so an error here does not mean that the file is still under its old
    // name.
    return FlushFolder(target.handle_.get(), target.path());
  }

  HANDLE handle() const { return handle_.get(); }

 private:
  std::string OpenError(const fs::path& name, NTSTATUS status) const {
    return PathErrorText("open", PathText(PathOf(name)),
                         static_cast<int>(::RtlNtStatusToDosError(status)));
  }

  Status Delete(const fs::path& name, ULONG kind) const {
    // `kind` limits the deletion to a file or to a folder. A link is opened as itself, so it is
    // the link that goes and not its target.
    Opened opened = OpenRelative(handle_.get(), name, DELETE, kShareAll, FILE_OPEN, kind);
    // Already gone is what the caller wanted, so removing twice succeeds.
    if (opened.status == kNameNotFound || opened.status == kPathNotFound) return Status::Ok();
    if (!opened.ok()) {
      return Error{"remove " + PathText(PathOf(name)) + ": " + StatusText(opened.status)};
    }
    // Marks the entry for deletion, which takes effect as handles close; `opened` closes its own
    // on return. A folder that still has entries is refused at this step.
    FILE_DISPOSITION_INFO gone{TRUE};
    if (!::SetFileInformationByHandle(opened.handle.get(), FileDispositionInfo, &gone,
                                      sizeof gone)) {
      return Error{PathErrorText("remove", PathText(PathOf(name)), LastSystemError())};
    }
    return Status::Ok();
  }

  UniqueHandle handle_;
};

}  // namespace

Result<std::unique_ptr<HeldFolder>> HeldFolder::Open(const fs::path& path, Links links) {
  // An empty path means the current folder, and messages and later paths then show it as ".".
  const fs::path name = path.empty() ? fs::path(L".") : path;
  const std::wstring extended = win32::ExtendedPath(name);
  const bool refuse = links == Links::kRefuse;
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. When links are refused, a
  // link is opened as itself so that it can be recognised below; otherwise it is followed, and the
  // attributes are those of its target.
  UniqueHandle handle(::CreateFileW(
      extended.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
  if (!handle.valid()) {
    return Error{PathErrorText("open", PathText(name), LastSystemError())};
  }
  const DWORD kind = AttributesOf(handle.get());
  // The handle's own attributes tell what was opened. wine follows a link
  // of the host's file system when it opens it, and tells one only by the
  // name.
  if (kind == INVALID_FILE_ATTRIBUTES || !(kind & FILE_ATTRIBUTE_DIRECTORY) ||
      (refuse &&
       (IsReparsePoint(kind) || IsReparsePoint(::GetFileAttributesW(extended.c_str()))))) {
    return Error{PathText(name) + " is a link or no folder, which is not followed"};
  }
  return std::unique_ptr<HeldFolder>(new Win32HeldFolder(std::move(handle), name));
}

}  // namespace platform
