#pragma once
// Change notifications for one folder, without its subfolders: inotify on
// POSIX, ReadDirectoryChangesW on Windows.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform {

// One change of an entry directly in the watched folder.
struct FolderEvent {
  // The operation flags; their values are those of the event's text form.
  enum Op : unsigned {
    kCreate = 1,  // created, copied or moved in, or renamed to this name
    kWrite = 2,   // content or last-write time changed (Windows: attributes too)
    kRemove = 4,  // deleted or moved away (also the watched folder itself)
    kRename = 8,  // the old name of an entry that was renamed
    kChmod = 16,  // attributes changed (POSIX only; Windows reports kWrite)
  };

  // The watched folder as given to Add, cleaned (CleanFolderPath), joined
  // with the entry's name: "./import" and "orders.csv" give "import/orders.csv"
  // (import\orders.csv on Windows). An event of the watched folder itself
  // carries the cleaned folder alone.
  std::string path;
  unsigned ops = 0;  // one flag per platform notification
};

// What Next delivers: an event, an error, or the end after Close.
struct FolderNotice {
  enum class Kind { kEvent, kError, kClosed };
  Kind kind = Kind::kClosed;
  FolderEvent event;      // kEvent
  std::string error;      // kError: the text to log
  bool overflow = false;  // kError: the notification queue overflowed, events were lost
};

// A notification handle on at most one folder. Owned by one user; Next is
// called from one thread (the event loop), Add and Close from any other
// thread, also while Next blocks. Destroy it only after the thread calling
// Next has left it.
//
// Which operations arrive: kCreate, kWrite, kRemove, kRename for entries
// (files and folders) directly in the folder, plus kChmod on POSIX; nothing
// from inside subfolders. A new file typically gives kCreate followed by
// kWrite per write; a rename inside the folder gives kRename for the old name
// and kCreate for the new one; a move in from elsewhere gives kCreate alone.
// A lost notification (queue or buffer overflow) is an error with overflow
// set; the watch goes on.
class FolderWatch {
 public:
  // Creates the platform's notification handle, watching nothing yet.
  static Result<std::unique_ptr<FolderWatch>> New();

  virtual ~FolderWatch() = default;
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Starts watching `folder`, which must be an existing folder. The error is
  // the system's reason alone ("No such file or directory"). Only one folder
  // per handle: a second Add fails.
  virtual Status Add(const std::string& folder) = 0;

  // Blocks until a notification is there and gives it; after Close (or a
  // failure that ends the watch, delivered once as an error first) it gives
  // kClosed at once, every time, and pending notifications are dropped.
  virtual FolderNotice Next() = 0;

  // Ends the watch: wakes a blocking Next, which gives kClosed. A second
  // Close does nothing.
  virtual Status Close() = 0;

 protected:
  FolderWatch() = default;
};

// The folder path as events carry it: lexically cleaned as Go's
// filepath.Clean does ("./import/" gives "import", "" gives "."), with the
// platform's separators.
std::string CleanFolderPath(std::string_view folder);

// `clean_folder` (from CleanFolderPath) joined with an entry's `name`; an
// empty name gives the folder itself, the folder "." gives the name alone.
std::string JoinEventPath(const std::string& clean_folder, std::string_view name);

}  // namespace platform
