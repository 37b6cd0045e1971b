#pragma once
// Handles that every child started while they are held inherits, besides
// its standard handles: the folder lock's, so that a tool left running by a
// killed program keeps the watched folder locked until it ends, as on POSIX.
// Included by no file outside src/platform/.

#include <windows.h>

#include <vector>

namespace platform::win32 {

// `handle` must be inheritable; it is passed on until StopHoldingForChildren.
void HoldForChildren(HANDLE handle);
void StopHoldingForChildren(HANDLE handle);
// The handles held now, to add to a child's handle list.
std::vector<HANDLE> HeldForChildren();

}  // namespace platform::win32
