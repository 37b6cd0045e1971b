// The manual's Markdown turned into the page body, code blocks highlighted.
// The manual ships inside the program, but a page must never take the viewer
// down, whatever it holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "doc/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view markdown(reinterpret_cast<const char*>(data), size);
  auto html = doc::RenderMarkdown(markdown, LUMEPORT_HIGHLIGHT_DATA);
  // Only missing language data may fail, and that is not the input's doing.
  if (!html.ok()) std::abort();
  return 0;
}
