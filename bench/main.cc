// The benchmark binary. Besides Google Benchmark's own flags it knows one
// command for bench/run:
//   lumeport_bench largest-asset FILE   writes the stored (gzip) bytes of the
//                                       largest asset to FILE, prints its name
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "asset_bench.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "largest-asset") == 0) {
    const assets::StoredAsset& largest = bench::LargestAsset();
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(largest.gzip_data),
              static_cast<std::streamsize>(largest.gzip_size));
    if (!out) return 1;
    std::printf("%.*s\n", static_cast<int>(largest.name.size()), largest.name.data());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
