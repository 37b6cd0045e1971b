#include "assets/assets.h"

#include <zlib.h>

#include <algorithm>

#include <fmt/format.h>

#include "assets/asset_table.h"
#include "util/quote.h"

namespace assets {
namespace {

// Inflates one complete gzip stream; the text of the failure otherwise.
Result<std::string> Gunzip(const unsigned char* data, std::size_t size) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    return Error{"gzip: cannot initialise decompressor"};
  }
  stream.next_in = const_cast<unsigned char*>(data);
  stream.avail_in = static_cast<uInt>(size);
  std::string out;
  char buffer[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<unsigned char*>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (rc == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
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

std::vector<std::string> AssetNames(std::string_view folder) {
  std::vector<std::string> names;
  for (const StoredAsset& a : Table()) {
    if (a.name.starts_with(folder)) names.emplace_back(a.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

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
