// The worker's costs, each beside a baseline measured in the same run:
//  - one pass over a folder of 10,000 files that the rule has already processed (what every
//    pass pays while nothing new arrives), beside the folder scan alone;
//  - filing newly arrived files with a one-move rule, journal and register included, beside a
//    shell loop of `mv -n` over the same number of files.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/app_state.hpp"
#include "engine/worker.hpp"
#include "files/scan.hpp"
#include "model/config.hpp"
#include "store/store.hpp"

namespace {

namespace fs = std::filesystem;

// Time moves only when the benchmark says so, so that passes are never postponed by the gap
// and files settle without sleeping.
class BenchClock final : public engine::Clock {
 public:
  time_point now() const override { return time_point(duration(ticks_.load())); }
  engine::ReceiveResult wait(engine::WakeReceiver& receiver, duration) const override { return receiver.try_receive(); }
  void advance(duration by) { ticks_ += by.count(); }

 private:
  std::atomic<duration::rep> ticks_{0};
};

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "quorrel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = fs::canonical(pattern).string();
    fs::create_directories(watched());
    fs::create_directories(dest());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string watched() const { return path_ + "/watched"; }
  std::string dest() const { return path_ + "/dest"; }
  std::string profile() const { return path_ + "/profile"; }
  std::string path() const { return path_; }

 private:
  std::string path_;
};

void make_files(const std::string& dir, int count, int first = 0) {
  for (int i = first; i < first + count; ++i) {
    std::ofstream(dir + "/file-" + std::to_string(i) + ".txt") << "payload " << i;
  }
}

struct Engine {
  std::shared_ptr<BenchClock> clock = std::make_shared<BenchClock>();
  std::shared_ptr<engine::AppState> state;
  std::unique_ptr<engine::Worker> worker;
  model::Folder folder;
  model::Rule rule;

  explicit Engine(const Scratch& scratch) {
    folder = model::Folder{.id = model::random_uuid(), .name = "Bench", .path = scratch.watched(), .recursive = false};
    rule = model::Rule{.id = model::random_uuid(),
                       .folder_id = folder.id,
                       .name = "File text",
                       .enabled = true,
                       .match_mode = model::MatchMode::All,
                       .conditions = {model::Condition{model::Condition::Extension{"txt"}}},
                       .actions = {model::Action{model::Action::Move{scratch.dest()}}},
                       .collision = model::CollisionPolicy::Skip};
    auto opened = engine::AppState::open(scratch.profile(), false, {.clock = clock, .watcher = {}});
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().chain().c_str());
      std::abort();
    }
    state = opened->state;
    {
      auto db = engine::lock(state->store);
      model::Config config{
          .schema_version = 1, .folders = {folder}, .rules = {rule}, .paused = false, .theme = model::ThemeMode::Light};
      if (!(*db)->save(config)) std::abort();
    }
    worker = std::make_unique<engine::Worker>(state, std::move(opened->receiver));
  }

  // Makes one pass now, whatever the timing.
  void pass() {
    clock->advance(std::chrono::seconds(61));
    state->signal();
    auto tick = worker->tick();
    if (!tick || *tick != engine::Worker::Tick::Pass) std::abort();
  }
};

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
    auto scanned = files::scan(engine.folder).value();
    std::vector<std::string> keys;
    for (const auto& file : scanned) keys.push_back(file.fingerprint.key().value());
    auto revision = model::rule_revision(engine.rule, engine.folder).value();
    auto db = engine::lock(engine.state->store);
    store::Activity entry{.id = 0,
                          .timestamp = "2025-01-01T00:00:00+00:00",
                          .rule_name = "r",
                          .source = "s",
                          .outcome = "success",
                          .message = "m",
                          .destinations = {}};
    if (!(*db)->record_result(engine.rule.id, revision, keys, entry, std::nullopt)) std::abort();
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
