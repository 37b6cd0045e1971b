// Reading an import file as the importer does: the whole file, its text
// decoded, parsed into records. The file is named by LUMEPORT_BENCH_CSV
// (bench/run generates it); the separator is ';'.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <utility>

#include "csv/csv_reader.h"
#include "csv/file_text.h"
#include "platform/files.h"

namespace {

void BM_CsvImport(benchmark::State& state) {
  const char* path = std::getenv("LUMEPORT_BENCH_CSV");
  if (path == nullptr) {
    state.SkipWithError("LUMEPORT_BENCH_CSV is not set");
    return;
  }
  std::size_t bytes = 0;
  std::size_t records = 0;
  for (auto _ : state) {
    auto raw = platform::ReadWholeFileBytes(path);
    if (!raw.ok()) {
      state.SkipWithError(raw.error().c_str());
      return;
    }
    bytes = raw->size();
    auto table = csv::ReadCsv(csv::DecodeFileText(std::move(*raw)), ';');
    if (!table.ok()) {
      state.SkipWithError(table.error().c_str());
      return;
    }
    records = table->size();
    benchmark::DoNotOptimize(table);
    // The peers keep their records until they end and never free them, so
    // freeing is left out here too.
    state.PauseTiming();
    { auto drop = std::move(table); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_CsvImport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
