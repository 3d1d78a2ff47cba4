// The worker's costs, each beside a baseline measured in the same run:
//  - one pass over a folder of 10,000 files that the rule has already processed (what every
//    pass pays while nothing new arrives), beside the folder scan alone;
//  - filing newly arrived files with a one-move rule, journal and register included, beside a
//    shell loop of `mv -n` over the same number of files.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_engine.hpp"
#include "files/scan.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Engine;
using bench::make_files;
using bench::Scratch;

void BM_ScanOnly(benchmark::State& bench) {
  Scratch scratch;
  make_files(scratch.watched(), 10'000);
  model::Folder folder{.id = model::random_uuid(), .name = "Bench", .path = scratch.watched(), .recursive = false};
  for (auto _ : bench) {
    auto scanned = files::scan(folder);
    if (!scanned || scanned->size() != 10'000) std::abort();
    benchmark::DoNotOptimize(scanned);
  }
  bench.SetItemsProcessed(bench.iterations() * 10'000);
}
BENCHMARK(BM_ScanOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WorkerIdlePass(benchmark::State& bench) {
  Scratch scratch;
  make_files(scratch.watched(), 10'000);
  Engine engine(scratch);
  {
    // Every file version is already in the register for this rule revision.
    auto db = engine::lock(engine.state->store);
    if (!db) std::abort();
    bench::mark_processed(**db, engine.setup);
  }
  engine.pass();  // observes
  engine.pass();  // settled from here on
  for (auto _ : bench) engine.pass();
  if (!fs::is_empty(scratch.dest())) std::abort();
  bench.SetItemsProcessed(bench.iterations() * 10'000);
}
BENCHMARK(BM_WorkerIdlePass)->Unit(benchmark::kMillisecond)->Iterations(5);

constexpr int kBatch = 500;

void BM_WorkerFiling(benchmark::State& bench) {
  Scratch scratch;
  Engine engine(scratch);
  int next = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    make_files(scratch.watched(), kBatch, next);
    next += kBatch;
    bench.ResumeTiming();
    engine.pass();  // the files arrive and start settling
    engine.pass();  // settled: each is fingerprinted again, planned, journalled, moved, recorded
  }
  if (!fs::is_empty(scratch.watched())) std::abort();
  bench.counters["files/s"] = benchmark::Counter(static_cast<double>(next), benchmark::Counter::kIsRate);
}
// Real time: the shell loop's work happens in child processes.
BENCHMARK(BM_WorkerFiling)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

void BM_ShellMvLoop(benchmark::State& bench) {
  Scratch scratch;
  int next = 0;
  const std::string command =
      "cd '" + scratch.watched() + "' && for f in *; do mv -n \"$f\" '" + scratch.dest() + "/'; done";
  for (auto _ : bench) {
    bench.PauseTiming();
    make_files(scratch.watched(), kBatch, next);
    next += kBatch;
    bench.ResumeTiming();
    if (std::system(command.c_str()) != 0) std::abort();
  }
  if (!fs::is_empty(scratch.watched())) std::abort();
  bench.counters["files/s"] = benchmark::Counter(static_cast<double>(next), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShellMvLoop)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
