#pragma once
// Tells what a crash or a power loss can leave of a file that was being
// written from what anyone else may have put in its place.

#include <string_view>

namespace util {

// Whether `found` can be what a cut left of a write of `written`: no longer
// than it, and each byte either the written one or 0 (blocks the device had
// not written yet); an empty file too. A file that differs from `written`
// in any byte that is not 0, or that is longer, is another file.
bool IsTornCopy(std::string_view found, std::string_view written);

}  // namespace util
