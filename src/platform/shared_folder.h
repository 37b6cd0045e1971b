#pragma once
// Folders that Windows, other programs or users share: taking one over for
// the service (its owner and access list replaced, everything in it given to
// the administrators) would take it from them, and a folder inside a user's
// profile stays that user's to rename and replace whatever the service runs.

#include <filesystem>
#include <string_view>

namespace platform {

struct SharedFolder {
  enum class Kind {
    kNone,
    kProgramFiles,  // C:\Program Files, C:\Program Files (x86) and their Common Files
    kProgramData,   // C:\ProgramData
    kProfiles,      // C:\Users, which holds the profiles
    kProfile,       // a user's profile or anything in it
    kErp,           // the ERP's installation folder or anything in it
  };
  Kind kind = Kind::kNone;
  // The shared folder itself: the profile or the ERP's folder that the
  // folder asked about lies in, or that folder.
  std::filesystem::path folder;
};

// Which shared folder `folder` (absolute) is or lies in. The ERP's folder is
// the install location of the Uninstall entry whose display name is exactly
// `erp_name`, in the 32-bit view of the registry (as the ERP write tool finds
// it). Elsewhere than on Windows: none.
SharedFolder FindSharedFolder(const std::filesystem::path& folder, std::string_view erp_name);

}  // namespace platform
