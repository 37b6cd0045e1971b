/*
 * Compares byte by byte from the front; the length check keeps the index inside `written`, and an
 * empty `found` passes.
 */
#include "util/torn_copy.h"

namespace util {

bool IsTornCopy(std::string_view found, std::string_view written) {
  if (found.size() > written.size()) return false;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i] != written[i] && found[i] != '\0') return false;
  }
  return true;
}

}  // namespace util
