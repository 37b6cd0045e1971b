#pragma once
// Tells the tool this program carries from any other file in its place: an
// operator's own tool, a test's stand-in, or one an earlier version left.

#include <filesystem>
#include <string_view>

namespace runner {

// Whether the file at `tool` holds exactly the bytes `carried`; false when it
// cannot be read.
bool IsCarriedTool(const std::filesystem::path& tool, std::string_view carried);

}  // namespace runner
