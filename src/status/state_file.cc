#include "status/state_file.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/private_folder.h"

namespace status {

namespace fs = std::filesystem;

// As the log's files: the state quotes the same texts (file names, orders,
// errors), so it is no more for everyone to read than the log is.
constexpr unsigned kStateFileMode = 0640;

Status WriteStateFile(const fs::path& folder, const State& state) {
  const fs::path target = folder / platform::PathFromText(std::string(kStateFileName));
  fs::path temp = target;
  temp += ".tmp";
  std::error_code ec;
  // Left by a writer that died between writing and renaming.
  fs::remove(temp, ec);
  if (Status written = platform::WriteNewFile(temp, ToJson(state) + "\n", nullptr, kStateFileMode);
      !written.ok()) {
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
  const fs::file_status found = fs::symlink_status(file, ec);
  if (found.type() == fs::file_type::not_found) {
    read.failure = ReadState::Failure::kMissing;
    return read;
  }
  if (ec) {
    // The folder itself may not be looked into by this account.
    read.failure = ReadState::Failure::kUnreadable;
    read.error = fmt::format("cannot look into {}: {}", platform::PathText(folder), ec.message());
    return read;
  }
  if (found.type() != fs::file_type::regular) {
    // A pipe would hold the check; a link is not what the service writes.
    read.failure = ReadState::Failure::kDamaged;
    read.error = "it is not a plain file";
    return read;
  }
  auto text = platform::ReadWholeFile(file, platform::Links::kRefuse);
  if (!text.ok()) {
    read.failure = ReadState::Failure::kUnreadable;
    read.error = text.error();
    return read;
  }
  auto state = FromJson(text.value());
  if (!state.ok()) {
    read.failure = ReadState::Failure::kDamaged;
    read.error = state.error();
    return read;
  }
  read.state = std::move(state).value();
  return read;
}

}  // namespace status
