#include <sys/stat.h>
#include <unistd.h>

#include "platform/access.h"
#include "platform/path_text.h"
#include "platform/system_error.h"

namespace platform {

Status ProtectFolder(const std::filesystem::path& /*folder*/) { return Status::Ok(); }

Result<bool> OthersMayWrite(const std::filesystem::path& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) {
    return Error{PathErrorText("stat", PathText(folder), errno)};
  }
  if (status.st_uid != 0 && status.st_uid != ::geteuid()) return true;
  return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace platform
