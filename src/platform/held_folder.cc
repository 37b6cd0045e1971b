#include "platform/held_folder.h"

#include <algorithm>

namespace platform {

ByteBuffer HeldFile::BufferFor(std::size_t size, std::size_t most) {
  return ByteBuffer::WithCapacity(std::min(size > 0 ? size + 1 : 65536, most));
}

Result<ByteBuffer> HeldFile::FillUpTo(ByteBuffer content, std::size_t most) {
  std::size_t done = content.size();
  while (done < most) {
    if (done == content.capacity()) content.Reserve(std::min(content.capacity() * 2, most));
    Result<std::size_t> n = Read(content.data() + done, content.capacity() - done);
    if (!n.ok()) return Error{n.error()};
    if (*n == 0) break;
    done += *n;
    content.SetSize(done);
  }
  return content;
}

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
