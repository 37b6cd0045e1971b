// Log lines: two threads, each with a component logger of its own, writing
// into the shared daily file; beside it the same with spdlog, two loggers on
// one file sink with the same line layout. Both write below the folder named
// by LUMEPORT_BENCH_LOGDIR (Lumeport's log folder is relative to the working
// directory, so the benchmark changes into it).
#include <benchmark/benchmark.h>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "logger/logger.h"

namespace {

namespace fs = std::filesystem;

constexpr char kMessage[] =
    "running import of AU-20240305-0017, 05.03.2024, 00340434161094027318, DHL Paket";
constexpr const char* kComponents[] = {"importer", "runner"};

fs::path LogDir(benchmark::State& state, const char* sub) {
  const char* dir = std::getenv("LUMEPORT_BENCH_LOGDIR");
  if (dir == nullptr) {
    state.SkipWithError("LUMEPORT_BENCH_LOGDIR is not set");
    return {};
  }
  fs::path path = fs::path(dir) / sub;
  fs::create_directories(path);
  return path;
}

// Cuts every file in `folder` to zero, so that repetitions do not fill the disk.
void Truncate(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (entry.is_regular_file()) fs::resize_file(entry.path(), 0, ec);
  }
}

void BM_LogLines(benchmark::State& state) {
  static logger::Logger loggers[2];
  static fs::path dir;
  if (state.thread_index() == 0) {
    if (dir.empty()) {
      dir = LogDir(state, "lumeport");
      if (dir.empty()) return;
      fs::current_path(dir);
      loggers[0] = logger::New(kComponents[0]);
      loggers[1] = logger::New(kComponents[1]);
    }
    Truncate(dir / "log");
  }
  // The threads meet at the start of the loop, after the set-up above.
  for (auto _ : state) {
    loggers[state.thread_index() % 2].Info(kMessage);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLines)->Threads(2)->UseRealTime();

std::shared_ptr<spdlog::logger> SpdLogger(const fs::path& dir, int index, bool flush_each) {
  static std::shared_ptr<spdlog::sinks::basic_file_sink_mt> sink;
  if (!sink) sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((dir / "peer.log").string());
  auto log = std::make_shared<spdlog::logger>(
      std::string(kComponents[index]) + (flush_each ? "-flushed" : ""), sink);
  log->set_pattern("INFO     (%n): %Y/%m/%d %H:%M:%S.%f %v");
  if (flush_each) log->flush_on(spdlog::level::info);
  return log;
}

// flush_each: every line reaches the system before the call returns, as
// Lumeport's do; otherwise the sink's buffer collects lines.
void SpdlogLines(benchmark::State& state, bool flush_each) {
  static std::shared_ptr<spdlog::logger> loggers[2][2];
  static fs::path dir;
  if (state.thread_index() == 0) {
    if (dir.empty()) {
      dir = LogDir(state, "spdlog");
      if (dir.empty()) return;
    }
    if (!loggers[flush_each][0]) {
      loggers[flush_each][0] = SpdLogger(dir, 0, flush_each);
      loggers[flush_each][1] = SpdLogger(dir, 1, flush_each);
    }
    loggers[flush_each][0]->flush();
    Truncate(dir);
  }
  for (auto _ : state) {
    loggers[flush_each][state.thread_index() % 2]->info(kMessage);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SpdlogLines(benchmark::State& state) { SpdlogLines(state, false); }
void BM_SpdlogLinesFlushed(benchmark::State& state) { SpdlogLines(state, true); }
BENCHMARK(BM_SpdlogLines)->Threads(2)->UseRealTime();
BENCHMARK(BM_SpdlogLinesFlushed)->Threads(2)->UseRealTime();

}  // namespace
