#include <sys/stat.h>
#include <unistd.h>

#include "platform/access.h"
#include "platform/path_text.h"
#include "platform/system_error.h"

namespace platform {

Status ProtectFolder(const std::filesystem::path& /*folder*/,
                     const std::filesystem::path& /*keep*/) {
  return Status::Ok();
}

// This account is always trusted here: the service runs as root, and root
// and the account itself are the only ones who may change a file of theirs.
Result<bool> OthersMayWrite(const std::filesystem::path& folder, bool /*trust_this_account*/) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) {
    return Error{PathErrorText("stat", PathText(folder), errno)};
  }
  if (status.st_uid != 0 && status.st_uid != ::geteuid()) return true;
  return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace platform
