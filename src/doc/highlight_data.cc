#include "doc/highlight_data.h"

#include <fmt/format.h>

#include <cstdint>
#include <mutex>
#include <random>
#include <system_error>

#include "assets/assets.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace doc {
namespace {

constexpr char kAssetFolder[] = "highlight/";
// Relative, so that the highlighter, which opens files by narrow names, never
// sees the working folder's own name (that may hold letters its encoding lacks).
constexpr char kDataFolder[] = ".tmp/highlight";
constexpr unsigned kFolderMode = 0700;  // also for .tmp, which holds the ERP write tool
constexpr unsigned kFileMode = 0644;

// Puts `bytes` into `file` unless it holds them already. Other processes in
// the same folder may be reading the file or writing it at the same time:
// the new content goes into a file of this process's own and is renamed over
// the old one, so that a reader sees one whole version or the other.
Status PutFile(const std::filesystem::path& file, const std::string& bytes) {
  auto present = platform::ReadWholeFile(file);
  if (present.ok() && present.value() == bytes) return Status::Ok();
  std::random_device random;
  const std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
  std::filesystem::path own = file;
  own += fmt::format(".{:016x}.new", tag);
  if (Status written = platform::WriteWholeFile(own, bytes, kFileMode); !written.ok()) {
    return written;
  }
  Status renamed = platform::RenameReplacing(own, file);
  if (!renamed.ok()) {
    std::error_code ignored;
    std::filesystem::remove(own, ignored);
    // A reader that holds the file open can keep it from being replaced;
    // then it is fine as long as someone else put the same bytes there.
    present = platform::ReadWholeFile(file);
    if (!present.ok() || present.value() != bytes) return renamed;
  }
  return Status::Ok();
}

}  // namespace

Status WriteHighlightData(const std::filesystem::path& folder) {
  if (Status made = platform::CreateDirectories(folder, kFolderMode); !made.ok()) return made;
  const std::vector<std::string> names = assets::AssetNames(kAssetFolder);
  if (names.empty()) return Error{"the code highlighter's language data is not built in"};
  for (const std::string& name : names) {
    auto bytes = assets::Asset(name);
    if (!bytes.ok()) return Error{bytes.error()};
    const std::string file = name.substr(sizeof kAssetFolder - 1);
    Status put = PutFile(folder / platform::PathFromText(file), bytes.value());
    if (!put.ok()) return put;
  }
  return Status::Ok();
}

Result<std::string> HighlightDataFolder() {
  static std::mutex mutex;
  static bool written = false;
  std::lock_guard lock(mutex);
  if (!written) {
    if (Status s = WriteHighlightData(platform::PathFromText(kDataFolder)); !s.ok()) {
      return Error{"cannot write the code highlighter's data: " + s.error()};
    }
    written = true;
  }
  return std::string(kDataFolder);
}

}  // namespace doc
