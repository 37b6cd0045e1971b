#pragma once
// The compressed assets built into the executable (generated source).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace assets {

struct StoredAsset {
  std::string_view name;  // slash-separated, e.g. "doc/page.html"
  const unsigned char* gzip_data;
  std::size_t gzip_size;
};

const std::vector<StoredAsset>& Table();

// The lookup of Asset over any table (tests use tables of their own).
Result<std::string> Find(const std::vector<StoredAsset>& table, std::string_view name);

}  // namespace assets
