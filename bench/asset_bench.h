#pragma once
// The asset that costs most to unpack: the one with the most stored bytes.

#include "assets/asset_table.h"

namespace bench {

const assets::StoredAsset& LargestAsset();

}  // namespace bench
