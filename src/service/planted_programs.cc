/*
 * Searches a folder tree for entries whose names Windows treats as code and turns the finds into a
 * refusal message. PlantedPrograms starts the recursive Walk, which appends to one shared vector
 * and gives up at the first folder it cannot list. The order of tests inside Walk decides what is
 * reported, passed over or entered. PlantedProgramsText takes the finished list and looks at the
 * disk again to pick a removal command for each path.
 */
#include "service/planted_programs.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/read_dir.h"

namespace service {
namespace {

namespace fs = std::filesystem;

// Deeper than any folder of the program's; a loop of links ends here too.
constexpr int kMaxDepth = 64;

// Folds ASCII letters only, whatever the locale; bytes above 127, such as those of UTF-8 letters,
// pass unchanged.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return text;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool IsOneOf(const fs::path& entry, const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    // By its path too: a link that leads nowhere is no file to compare.
    if (entry.lexically_normal() == file.lexically_normal()) return true;
    std::error_code ec;
    // A failed comparison, say with an own folder not made yet, returns false through ec and
    // counts as no match.
    if (fs::equivalent(entry, file, ec)) return true;
  }
  return false;
}

Status Walk(const fs::path& dir, const std::vector<fs::path>& own, const fs::path& skip, int depth,
            std::vector<fs::path>& planted) {
  auto entries = platform::ListDir(dir);
  if (!entries.ok()) return Error{entries.error()};
  for (const platform::DirEntry& entry : entries.value()) {
    const fs::path path = dir / entry.native_name;
    // Must precede the name test, or the installation's own .exe files would be reported. An own
    // folder is passed over with all it holds.
    if (IsOneOf(path, own)) continue;
    // Judged before the folder and link tests, so a folder "x.exe.local" is one find that is not
    // entered, and a link named like a library counts too.
    if (IsProgramFileName(entry.native_name)) {
      planted.push_back(path);
      continue;
    }
    if (!entry.is_dir || platform::IsLink(path)) continue;
    std::error_code ec;
    if (!skip.empty() && fs::equivalent(path, skip, ec)) continue;
    if (depth >= kMaxDepth) continue;
    if (Status walked = Walk(path, own, skip, depth + 1, planted); !walked.ok()) return walked;
  }
  return Status::Ok();
}

}  // namespace

bool IsProgramFileName(const fs::path& name) {
  static constexpr std::array<std::string_view, 10> kExtensions = {
      ".exe", ".dll", ".com", ".scr", ".cpl", ".ocx", ".drv", ".sys", ".efi", ".manifest"};
  const std::string text = Lower(platform::PathText(name.filename()));
  // Tested on the whole name because extension() is empty for a file called just ".local".
  if (EndsWith(text, ".local")) return true;
  // Only the last extension counts: "nssm.exe.manifest" gives ".manifest", "runner.exe.written"
  // gives ".written".
  const std::string extension = Lower(platform::PathText(name.extension()));
  return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

Result<std::vector<fs::path>> PlantedPrograms(const fs::path& folder,
                                              const std::vector<fs::path>& own,
                                              const fs::path& skip) {
  std::vector<fs::path> planted;
  if (Status walked = Walk(folder, own, skip, 0, planted); !walked.ok()) {
    return Error{walked.error()};
  }
  return planted;
}

std::string PlantedProgramsText(const std::vector<fs::path>& planted) {
  std::vector<std::string> names, removals;
  for (const fs::path& path : planted) {
    const std::string text = platform::PathText(path);
    names.push_back(text);
    std::error_code ec;
    // is_directory follows links, hence the second test. A path that is gone by now yields false
    // and gets "del /f".
    const bool folder = fs::is_directory(path, ec) && !platform::IsLink(path);
    removals.push_back(fmt::format("{} \"{}\"", folder ? "rmdir /s /q" : "del /f", text));
  }
  return fmt::format(
      "the folder holds programs or libraries that Lumeport did not write, which the service "
      "would run or load with the rights of the system: {}; remove them ({}) or move them out of "
      "the folder, then run \"lumeport service -install\" again",
      fmt::join(names, ", "), fmt::join(removals, ", "));
}

}  // namespace service
