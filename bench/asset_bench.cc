// Unpacking the largest embedded asset, as every Asset() call does.
#include "asset_bench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "assets/assets.h"

namespace bench {

// The comparison goes by stored bytes, and of equally large assets the first in the table wins.
// The table must hold at least one entry, because the result is dereferenced without a check.
const assets::StoredAsset& LargestAsset() {
  const auto& table = assets::Table();
  return *std::max_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
    return a.gzip_size < b.gzip_size;
  });
}

namespace {

void BM_AssetLargest(benchmark::State& state) {
  const std::string name(LargestAsset().name);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto data = assets::Asset(name);
    if (!data.ok()) {
      state.SkipWithError(data.error().c_str());
      return;
    }
    bytes = data->size();
    benchmark::DoNotOptimize(data);
  }
  // The rate counts unpacked bytes of the last round, although the asset was picked by its gzip
  // size.
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.SetLabel(name);
}
BENCHMARK(BM_AssetLargest)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bench
