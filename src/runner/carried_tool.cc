/*
 * Loads the whole file and compares contents, so its name and date never matter.
 */
#include "runner/carried_tool.h"

#include "platform/files.h"

namespace runner {

bool IsCarriedTool(const std::filesystem::path& tool, std::string_view carried) {
  auto bytes = platform::ReadWholeFile(tool);
  return bytes.ok() && bytes.value() == carried;
}

}  // namespace runner
