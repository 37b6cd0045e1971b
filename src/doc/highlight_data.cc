#include "doc/highlight_data.h"

#include <mutex>

#include "assets/assets.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace doc {
namespace {

constexpr char kAssetFolder[] = "highlight/";
// Relative, so that the highlighter, which opens files by narrow names, never
// sees the working folder's own name (that may hold letters its encoding lacks).
constexpr char kDataFolder[] = ".tmp/highlight";
constexpr unsigned kFolderMode = 0777;
constexpr unsigned kFileMode = 0644;

Status WriteData() {
  const std::filesystem::path folder = platform::PathFromText(kDataFolder);
  if (Status made = platform::CreateDirectories(folder, kFolderMode); !made.ok()) return made;
  const std::vector<std::string> names = assets::AssetNames(kAssetFolder);
  if (names.empty()) return Error{"the code highlighter's language data is not built in"};
  for (const std::string& name : names) {
    auto bytes = assets::Asset(name);
    if (!bytes.ok()) return Error{bytes.error()};
    const std::string file = name.substr(sizeof kAssetFolder - 1);
    Status written =
        platform::WriteWholeFile(folder / platform::PathFromText(file), bytes.value(), kFileMode);
    if (!written.ok()) return written;
  }
  return Status::Ok();
}

}  // namespace

Result<std::string> HighlightDataFolder() {
  static std::mutex mutex;
  static bool written = false;
  std::lock_guard lock(mutex);
  if (!written) {
    if (Status s = WriteData(); !s.ok()) {
      return Error{"cannot write the code highlighter's data: " + s.error()};
    }
    written = true;
  }
  return std::string(kDataFolder);
}

}  // namespace doc
