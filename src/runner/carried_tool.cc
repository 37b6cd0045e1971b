#include "runner/carried_tool.h"

#include <mutex>
#include <optional>

#include "assets/assets.h"
#include "platform/files.h"
#include "platform/private_folder.h"

namespace runner {

bool IsCarriedTool(const std::filesystem::path& tool, std::string_view carried) {
  auto bytes = platform::ReadWholeFile(tool);
  return bytes.ok() && bytes.value() == carried;
}

bool IsCarriedToolFile(const std::filesystem::path& tool) {
  struct Decided {
    std::filesystem::path path;
    platform::FileIdentity identity;
    bool carried = false;
  };
  static std::mutex mu;
  static std::optional<Decided> decided;
  auto identity = platform::IdentityOf(tool);
  const auto same = [&](const Decided& d) {
    const platform::FileIdentity& was = d.identity;
    const platform::FileIdentity& now = identity.value();
    return d.path == tool && was.SameFile(now) && was.size == now.size &&
           was.modified_ns == now.modified_ns;
  };
  std::lock_guard lock(mu);
  if (identity.ok() && decided && same(*decided)) return decided->carried;
  auto carried = assets::Asset(kCarriedAsset);
  const bool is = carried.ok() && IsCarriedTool(tool, carried.value());
  if (identity.ok()) {
    decided = Decided{tool, identity.value(), is};
  } else {
    decided.reset();
  }
  return is;
}

}  // namespace runner
