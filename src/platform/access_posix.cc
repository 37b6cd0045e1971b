#include "platform/access.h"

namespace platform {

Status ProtectFolder(const std::filesystem::path& /*folder*/) { return Status::Ok(); }

Result<bool> OthersMayWrite(const std::filesystem::path& /*folder*/) { return false; }

}  // namespace platform
