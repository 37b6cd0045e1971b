#include "nssm/nssm.h"

#include <fmt/format.h>

#include <fstream>
#include <utility>

#include "assets/assets.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/system.h"
#include "util/torn_copy.h"

namespace nssm {
namespace {

constexpr char kAssetName[] = "nssm/nssm.exe";
constexpr unsigned kExecutableMode = 0744;
// From the system folder, never from the search path: the deletion runs
// with the administrator's rights.
constexpr char kDeletionProgram[] = "powershell";

// Tests by opening, so a file that exists but may not be read counts as missing.
bool Readable(const std::filesystem::path& file) {
  return std::ifstream(file, std::ios::binary).is_open();
}

}  // namespace

void PrepareBackgroundCommand(platform::ProcessOptions& options) { options.hidden_window = true; }

Wrapper::Wrapper(logger::Logger log, ProcessRunner run)
    : log_(std::move(log)), run_(std::move(run)) {}

Wrapper New() { return Wrapper(logger::New("NSSM"), platform::RunProcess); }

void Wrapper::Extract() const {
  auto bytes = assets::Asset(kAssetName);
  if (!bytes.ok()) log_.Fatal("cannot read asset nssm: " + bytes.error());
  // What a crash or a power loss left of an earlier write is written anew;
  // any other program in its place was put there on purpose and is kept.
  if (Readable(kFileName)) {
    auto found = platform::ReadWholeFile(kFileName);
    if (!found.ok() || found.value() == bytes.value() ||
        !util::IsTornCopy(found.value(), bytes.value())) {
      return;
    }
  }
  Status written = platform::WriteFileDurably(kFileName, bytes.value(), kExecutableMode);
  if (!written.ok()) log_.Fatal(fmt::format("cannot write {}: {}", kFileName, written.error()));
}

Status Wrapper::Renew() const {
  auto bytes = assets::Asset(kAssetName);
  if (!bytes.ok()) return Error{"cannot read asset nssm: " + bytes.error()};
  std::error_code ec;
  // Deleted first: a link in its place must not lead the write elsewhere.
  std::filesystem::remove(kFileName, ec);
  if (ec) return Error{fmt::format("cannot delete {}: {}", kFileName, ec.message())};
  Status written = platform::WriteFileDurably(kFileName, bytes.value(), kExecutableMode);
  if (!written.ok()) return Error{fmt::format("cannot write {}: {}", kFileName, written.error())};
  return Status::Ok();
}

bool Wrapper::Remove() const {
  if (!Readable(kFileName)) return true;
  platform::ProcessOptions options;
  options.wait = false;
  PrepareBackgroundCommand(options);
  Result<std::filesystem::path> program = platform::SystemProgram(kDeletionProgram);
  if (!program.ok()) {
    log_.Error(fmt::format("cannot delete {}: {}", kFileName, program.error()));
    return false;
  }
  // PowerShell joins the arguments into one command, del nssm.exe, where del is its alias for
  // Remove-Item.
  auto started = run_(program.value(), {"del", kFileName}, options);
  if (!started.ok()) {
    log_.Error(fmt::format("cannot delete {}: {}", kFileName, started.error()));
    return false;
  }
  return true;
}

}  // namespace nssm
