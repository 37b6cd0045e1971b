#pragma once
// An exclusive lock on a folder between processes, which the operating
// system gives up when the holding process ends in any way (a crash or a kill
// included), so that the lock of a dead process never blocks. Two locks on
// one folder conflict also within one process.
//
// POSIX: flock on the folder itself; nothing is written. The descriptor is
// inherited by every child started while the lock is held (the ERP write
// tool above all), and the lock lives as long as any holder of it: a tool
// left running by a killed program keeps the folder locked until it has
// ended, so no one starts its row again while it may still write it.
// Windows, where a folder cannot be locked: the hidden file ".lumeport.lock"
// in the folder (created once) held open without sharing; the children
// started while it is held inherit the handle, with the same effect.

#include <filesystem>
#include <memory>

#include "base/result.h"

namespace platform {

class FolderLock {
 public:
  // Tries to lock `folder` without waiting. Gives the held lock, or nullptr
  // when another holder has it; the error when the folder cannot be opened
  // or locked for another reason.
  static Result<std::unique_ptr<FolderLock>> TryTake(const std::filesystem::path& folder);
  // Gives up the lock.
  virtual ~FolderLock() = default;
};

}  // namespace platform
