#include "platform/held_folder.h"

namespace platform {

Result<std::string> HeldFolder::ReadWhole(const std::filesystem::path& name) const {
  auto opened = OpenFile(name);
  if (!opened.ok()) return Error{opened.error()};
  HeldFile& file = *opened.value();
  std::string content(4096, '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == content.size()) content.resize(content.size() * 2);
    Result<std::size_t> n = file.Read(content.data() + size, content.size() - size);
    if (!n.ok()) return Error{n.error()};
    if (*n == 0) break;
    size += *n;
  }
  content.resize(size);
  return content;
}

}  // namespace platform
