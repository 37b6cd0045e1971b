#pragma once
// SHA-256 of a byte string (FIPS 180-4), as lower-case hex. Ours because the
// Windows build carries no crypto library; it names import files by their
// content, where a collision would let one file pass for another. Pure
// function; safe on any thread.

#include <string>
#include <string_view>

namespace util {

// The 64 hex digits of the SHA-256 of `bytes`.
std::string Sha256Hex(std::string_view bytes);

}  // namespace util
