#pragma once
// The compressed assets built into the executable (generated source).

#include <cstddef>
#include <string_view>
#include <vector>

namespace assets {

struct StoredAsset {
  std::string_view name;  // slash-separated, e.g. "doc/README.md"
  const unsigned char* gzip_data;
  std::size_t gzip_size;
};

const std::vector<StoredAsset>& Table();

}  // namespace assets
