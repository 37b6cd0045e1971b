#include "platform/shared_folder.h"

namespace platform {

// The service commands only drive stand-ins here; the folders of the
// operating system are refused by IsRootOrSystemFolder.
SharedFolder FindSharedFolder(const std::filesystem::path&, std::string_view) { return {}; }

}  // namespace platform
