/*
 * Keeps one process-wide list of handles behind a mutex: adding, removing and reading each take
 * the lock, and a reader gets its own copy, made before the lock is released.
 */
#include "platform/held_for_children_win32.h"

#include <algorithm>
#include <mutex>

namespace platform::win32 {
namespace {

struct Held {
  std::mutex mu;
  std::vector<HANDLE> handles;
};

Held& HeldHandles() {
  static auto* h = new Held;  // never freed: children start until the process ends
  return *h;
}

}  // namespace

void HoldForChildren(HANDLE handle) {
  std::lock_guard lock(HeldHandles().mu);
  HeldHandles().handles.push_back(handle);
}

void StopHoldingForChildren(HANDLE handle) {
  std::lock_guard lock(HeldHandles().mu);
  auto& handles = HeldHandles().handles;
  // Removes every entry equal to the handle, so one call undoes repeated holds; an unlisted handle
  // changes nothing.
  handles.erase(std::remove(handles.begin(), handles.end(), handle), handles.end());
}

std::vector<HANDLE> HeldForChildren() {
  std::lock_guard lock(HeldHandles().mu);
  return HeldHandles().handles;
}

}  // namespace platform::win32
