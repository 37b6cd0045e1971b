// config.json as the program reads it at start-up. A text that decodes must
// survive the round trip through the written form unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  config::Config decoded;
  if (!decoded.Decode(text).ok()) return 0;

  const std::string written = decoded.Encode();
  config::Config again;
  if (!again.Decode(written).ok()) std::abort();
  if (again.Encode() != written) std::abort();
  return 0;
}
