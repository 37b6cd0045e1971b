#include "assets/assets.h"

#include <zlib.h>

#include <algorithm>

#include <fmt/format.h>

#include "assets/asset_table.h"
#include "util/quote.h"

namespace assets {
namespace {

// The size of the unpacked bytes as the gzip trailer states it (its last
// four bytes, modulo 4 GiB), trusted no further than deflate can expand.
std::size_t StatedSize(const unsigned char* data, std::size_t size) {
  if (size < 4) return 0;
  const unsigned char* t = data + size - 4;
  const std::size_t stated = t[0] | t[1] << 8 | t[2] << 16 | static_cast<std::size_t>(t[3]) << 24;
  constexpr std::size_t kMostDeflateExpands = 1032;
  return std::min(stated, size * kMostDeflateExpands);
}

// Inflates one complete gzip stream; the text of the failure otherwise. The
// bytes are unpacked straight into the result, made as large as the trailer
// says at once (the largest asset is several hundred KiB).
Result<std::string> Gunzip(const unsigned char* data, std::size_t size) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    return Error{"gzip: cannot initialise decompressor"};
  }
  stream.next_in = const_cast<unsigned char*>(data);
  stream.avail_in = static_cast<uInt>(size);
  std::string out(std::max<std::size_t>(StatedSize(data, size), 1), '\0');
  std::size_t produced = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (produced == out.size()) out.resize(out.size() * 2);
    const auto room = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, 1u << 30));
    stream.next_out = reinterpret_cast<unsigned char*>(out.data() + produced);
    stream.avail_out = room;
    rc = inflate(&stream, Z_NO_FLUSH);
    produced += room - stream.avail_out;
    if (rc == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  out.resize(produced);
  std::string message = stream.msg ? stream.msg : "";
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) {
    if (message.empty()) message = rc == Z_BUF_ERROR ? "unexpected EOF" : "invalid gzip data";
    return Error{"gzip: " + message};
  }
  return out;
}

}  // namespace

Result<std::string> Asset(std::string_view name) { return Find(Table(), name); }

Result<std::string> Find(const std::vector<StoredAsset>& table, std::string_view name) {
  std::string key(name);
  std::replace(key.begin(), key.end(), '\\', '/');
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const StoredAsset& a) { return a.name == key; });
  if (it == table.end()) {
    return Error{fmt::format("open {}: file does not exist", name)};
  }
  auto bytes = Gunzip(it->gzip_data, it->gzip_size);
  if (!bytes.ok()) {
    return Error{fmt::format("Asset {} can't read by error: Read {}: {}", name,
                             util::Quote(it->name), bytes.error())};
  }
  return std::move(bytes).value();
}

}  // namespace assets
