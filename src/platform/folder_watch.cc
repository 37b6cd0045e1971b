#include "platform/folder_watch.h"

#include "platform/path_text.h"

namespace platform {

namespace fs = std::filesystem;

std::string CleanFolderPath(std::string_view folder) {
  fs::path clean = PathFromText(folder).lexically_normal();
  clean.make_preferred();
  // "import/" keeps an empty last element; the root ("/", "C:\") stays whole.
  if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
  if (clean.empty()) return ".";
  return PathText(clean);
}

std::string JoinEventPath(const std::string& clean_folder, std::string_view name) {
  if (name.empty()) return clean_folder;
  if (clean_folder == ".") return std::string(name);
  return PathText(PathFromText(clean_folder) / PathFromText(name));
}

}  // namespace platform
