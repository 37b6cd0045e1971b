#include "status/state_file.h"

#include <system_error>

#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/private_folder.h"

namespace status {

namespace fs = std::filesystem;

Status WriteStateFile(const fs::path& folder, const State& state) {
  const fs::path target = folder / platform::PathFromText(std::string(kStateFileName));
  fs::path temp = target;
  temp += ".tmp";
  std::error_code ec;
  // Left by a writer that died between writing and renaming.
  fs::remove(temp, ec);
  if (Status written = platform::WriteNewFile(temp, ToJson(state) + "\n"); !written.ok()) {
    fs::remove(temp, ec);
    return written;
  }
  Status replaced = platform::ReplaceDurably(temp, target);
  if (!replaced.ok()) fs::remove(temp, ec);
  return replaced;
}

ReadState ReadStateFile(const fs::path& folder) {
  ReadState read;
  const fs::path file = folder / platform::PathFromText(std::string(kStateFileName));
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    read.failure = ReadState::Failure::kMissing;
    return read;
  }
  auto text = platform::ReadWholeFile(file);
  if (!text.ok()) {
    read.failure = ReadState::Failure::kUnreadable;
    read.error = text.error();
    return read;
  }
  auto state = FromJson(text.value());
  if (!state.ok()) {
    read.failure = ReadState::Failure::kUnreadable;
    read.error = state.error();
    return read;
  }
  read.state = std::move(state).value();
  return read;
}

}  // namespace status
