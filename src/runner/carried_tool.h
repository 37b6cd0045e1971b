#pragma once
// Tells the tool this program carries from any other file in its place: an
// operator's own tool, a test's stand-in, or one an earlier version left.

#include <filesystem>
#include <string_view>

namespace runner {

// The carried tool's name in the asset store.
inline constexpr char kCarriedAsset[] = "runner/runner.exe";

// Whether the file at `tool` holds exactly the bytes `carried`; false when it
// cannot be read.
bool IsCarriedTool(const std::filesystem::path& tool, std::string_view carried);

// The same against the carried asset, decided once per process for each
// state of the file (its volume, number, size and last write): the asset is
// unpacked and the file read only when the file is new to this process or
// was replaced since. Any thread.
bool IsCarriedToolFile(const std::filesystem::path& tool);

}  // namespace runner
