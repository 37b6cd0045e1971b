#include "platform/held_for_children_win32.h"

#include <algorithm>
#include <mutex>

namespace platform::win32 {
namespace {

struct Held {
  std::mutex mu;
  std::vector<HANDLE> handles;
};

Held& held() {
  static auto* h = new Held;  // never freed: children start until the process ends
  return *h;
}

}  // namespace

void HoldForChildren(HANDLE handle) {
  std::lock_guard lock(held().mu);
  held().handles.push_back(handle);
}

void Release(HANDLE handle) {
  std::lock_guard lock(held().mu);
  auto& handles = held().handles;
  handles.erase(std::remove(handles.begin(), handles.end(), handle), handles.end());
}

std::vector<HANDLE> HeldForChildren() {
  std::lock_guard lock(held().mu);
  return held().handles;
}

}  // namespace platform::win32
