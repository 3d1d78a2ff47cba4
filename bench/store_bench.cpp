// The profile store against plain SQLite doing the same statements on the same kind of file.
//
//   has_processed: one register lookup in a register of 100,000 rows (half the lookups hit).
//   run: the database work of one single-step run as the engine does it: three checkpoints
//        (before the action, while it is under way, after it) and the recorded result, each its
//        own durable transaction on a real file in write-ahead mode; the store and plain SQLite
//        alternate run by run.
//
// Each pair is printed as operations per second with the store's figure as a ratio of the plain
// one. Set QUORREL_BENCH_DIR to put the database files on another disk (default: the system's
// temporary directory).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/statements.hpp"
#include "store/store.hpp"

namespace {

using namespace store::statements;

constexpr int kRegisterRows = 100'000;
constexpr int kRules = 4;
constexpr char kRevision[] = "4f2b8e0c1d9a7b3e5f6c2d8a0b1e9f7c3d5a6b8e0f1c2d3a4b5c6d7e8f9a0b1c";

std::string key(uint64_t n) { return fmt::format("{:064x}", n * 0x9E3779B97F4A7C15ull); }
std::string rule_id(int n) { return fmt::format("6f1c2a3e-0000-4000-8000-{:012d}", n); }

[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what); }

class BenchDir {
 public:
  BenchDir() {
    const char* base = std::getenv("QUORREL_BENCH_DIR");
    std::string pattern = ((base && *base) ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
                          "quorrel-store-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
    path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A plain connection opened the way the store opens its own.
class Raw {
 public:
  explicit Raw(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      die(sqlite3_errmsg(db_));
    }
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode='WAL'");
    exec("PRAGMA foreign_keys=1");
  }
  ~Raw() { sqlite3_close_v2(db_); }

  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
    return stmt;
  }
  // Prepared afresh, bound, run to its end and finalized: what the store does per statement.
  bool run(const char* sql, std::initializer_list<std::string_view> params) {
    sqlite3_stmt* stmt = prepare(sql);
    int i = 1;
    for (auto p : params) sqlite3_bind_text64(stmt, i++, p.data(), p.size(), SQLITE_STATIC, SQLITE_UTF8);
    bool row = false;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) row = true;
    if (rc != SQLITE_DONE) die(sqlite3_errmsg(db_));
    sqlite3_finalize(stmt);
    return row;
  }

 private:
  sqlite3* db_ = nullptr;
};

// A profile whose register holds 100,000 rows over four rules, with a few pending runs.
struct Register {
  BenchDir dir;
  store::Store store = open();

  store::Store open() {
    auto opened = store::Store::open(dir.path());
    if (!opened) die(opened.error().chain());
    Raw raw(dir.path() / std::string(store::Store::kDatabaseName));
    raw.exec("BEGIN");
    for (int i = 0; i < kRegisterRows; ++i) {
      raw.run("INSERT INTO processed VALUES(?1,?2,?3,'success','2026-01-01T00:00:00+00:00')",
              {rule_id(i % kRules), kRevision, key(static_cast<uint64_t>(i))});
    }
    for (int i = 0; i < 100; ++i) {
      const std::string run = fmt::format("run-{}", i);
      raw.run("INSERT INTO pending_runs(id,rule_id,revision,json) VALUES(?1,?2,?3,'{}')",
              {run, rule_id(i % kRules), kRevision});
      raw.run("INSERT INTO pending_files VALUES(?1,?2)", {run, key(static_cast<uint64_t>(kRegisterRows + i))});
    }
    raw.exec("COMMIT");
    return std::move(*opened);
  }
};

Register& shared_register() {
  static Register reg;
  return reg;
}

// Lookup i: rule and key of a row for even i, a key no row holds for odd i.
struct Lookup {
  std::string rule;
  std::string fingerprint;
};
std::vector<Lookup> lookups() {
  std::vector<Lookup> out;
  for (int i = 0; i < 4096; ++i) {
    const int row = (i * 7919) % kRegisterRows;
    out.push_back({rule_id(row % kRules), key(static_cast<uint64_t>(i % 2 == 0 ? row : 10 * kRegisterRows + row))});
  }
  return out;
}

void BM_HasProcessed_Store(benchmark::State& state) {
  auto& reg = shared_register();
  const auto all = lookups();
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const auto& l = all[i++ % all.size()];
    auto answer = reg.store.has_processed(l.rule, kRevision, l.fingerprint);
    if (!answer) die(answer.error().chain());
    hits += *answer;
  }
  if (hits == 0) die("no lookup hit");
  state.SetItemsProcessed(state.iterations());
}

void BM_HasProcessed_Sqlite(benchmark::State& state) {
  auto& reg = shared_register();
  Raw raw(reg.dir.path() / std::string(store::Store::kDatabaseName));
  const auto all = lookups();
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const auto& l = all[i++ % all.size()];
    hits += raw.run(kHasProcessed, {l.rule, kRevision, l.fingerprint});
  }
  if (hits == 0) die("no lookup hit");
  state.SetItemsProcessed(state.iterations());
}

// For reference only: the same lookup with the statement compiled once and reset between calls,
// which is what preparing every statement afresh costs.
void BM_HasProcessed_SqliteCached(benchmark::State& state) {
  auto& reg = shared_register();
  Raw raw(reg.dir.path() / std::string(store::Store::kDatabaseName));
  sqlite3_stmt* stmt = raw.prepare(kHasProcessed);
  const auto all = lookups();
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const auto& l = all[i++ % all.size()];
    sqlite3_reset(stmt);
    sqlite3_bind_text64(stmt, 1, l.rule.data(), l.rule.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_text64(stmt, 2, kRevision, sizeof kRevision - 1, SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_text64(stmt, 3, l.fingerprint.data(), l.fingerprint.size(), SQLITE_STATIC, SQLITE_UTF8);
    hits += sqlite3_step(stmt) == SQLITE_ROW;
  }
  sqlite3_finalize(stmt);
  if (hits == 0) die("no lookup hit");
  state.SetItemsProcessed(state.iterations());
}

// A journal of one move, as the engine saves it.
files::RunProgress journal(const std::string& source_key) {
  files::RunProgress p;
  p.original_source = "/Users/someone/Downloads/invoice-2026-01.pdf";
  p.source = p.original_source;
  p.fingerprint = files::Fingerprint{48213, 1767225600, 123456789, "Inode { device_id: 2049, inode_number: 1311 }"};
  p.steps.push_back({model::ActionKind::Move, p.source, "/Users/someone/Documents/Invoices/invoice-2026-01.pdf", false});
  p.fingerprints = {source_key};
  return p;
}

store::Activity activity_of(const files::RunProgress& done) {
  return store::Activity{0,         "2026-01-01T00:00:00.125+00:00", "Invoices",       done.original_source,
                         files::Outcome::Success, "1 action completed.",           done.destinations};
}

// Run n of the benchmark, as the engine saves and records it: a checkpoint before the move, one
// while it is under way and one after it, then the result with the run's identifier.
template <class Save, class Record>
void one_run(uint64_t n, Save save, Record record) {
  const std::string run = fmt::format("00000000-0000-4000-8000-{:012d}", n);
  files::RunProgress p = journal(key(n));
  save(run, p);
  p.uncertain = true;
  save(run, p);
  p.uncertain = false;
  p.destinations.push_back(*p.steps.front().destination);
  p.source = *p.steps.front().destination;
  p.fingerprints.push_back(key(1'000'000'000 + n));
  p.steps.clear();
  p.completed = 1;
  save(run, p);
  record(run, p.fingerprints, activity_of(p));
}

// The store and plain SQLite take turns, one run each per iteration, each on its own database
// file: a durable commit waits for the disk, and on a shared machine the disk's speed drifts,
// which would skew two benchmarks measured one after the other.
void BM_Run(benchmark::State& state) {
  BenchDir store_dir, sqlite_dir;
  auto opened = store::Store::open(store_dir.path());
  if (!opened) die(opened.error().chain());
  store::Store& s = *opened;
  {
    auto other = store::Store::open(sqlite_dir.path());  // the same schema for the plain connection
    if (!other) die(other.error().chain());
  }
  Raw raw(sqlite_dir.path() / std::string(store::Store::kDatabaseName));
  const std::string rule = rule_id(1);
  using Clock = std::chrono::steady_clock;
  Clock::duration in_store{}, in_sqlite{};
  uint64_t n = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    one_run(
        n,
        [&](const std::string& run, const files::RunProgress& p) {
          if (auto saved = s.checkpoint(run, rule, kRevision, p); !saved) die(saved.error().chain());
        },
        [&](const std::string& run, const std::vector<std::string>& keys, const store::Activity& a) {
          if (auto recorded = s.record_result(rule, kRevision, keys, a, run); !recorded) die(recorded.error().chain());
        });
    const auto middle = Clock::now();
    one_run(
        n,
        [&](const std::string& run, const files::RunProgress& p) {
          const std::string json = p.to_json();
          raw.exec("BEGIN DEFERRED");
          raw.run(kSaveRun, {run, rule, kRevision, json});
          for (const auto& k : p.fingerprints) raw.run(kClaimFile, {run, k});
          raw.exec("COMMIT");
        },
        [&](const std::string& run, const std::vector<std::string>& keys, const store::Activity& a) {
          std::string destinations;
          files::write_destinations(a.destinations, destinations);
          raw.exec("BEGIN DEFERRED");
          const std::string_view outcome = model::to_string(a.outcome);
          for (const auto& k : keys) raw.run(kRecordProcessed, {rule, kRevision, k, outcome, a.timestamp});
          raw.run(kRecordActivity, {a.timestamp, a.rule_name, a.source, outcome, a.message, destinations});
          raw.run(kTrimActivity, {});
          raw.run(kRemoveRun, {run});
          raw.exec("COMMIT");
        });
    in_store += middle - start;
    in_sqlite += Clock::now() - middle;
    ++n;
  }
  const auto per_second = [&](Clock::duration spent) {
    return static_cast<double>(n) / std::chrono::duration<double>(spent).count();
  };
  state.counters["store_runs_per_s"] = per_second(in_store);
  state.counters["sqlite_runs_per_s"] = per_second(in_sqlite);
}

BENCHMARK(BM_HasProcessed_Store)->UseRealTime();
BENCHMARK(BM_HasProcessed_Sqlite)->UseRealTime();
BENCHMARK(BM_HasProcessed_SqliteCached)->UseRealTime();
BENCHMARK(BM_Run)->UseRealTime()->MinTime(3.0);

// Keeps every benchmark's operations per second for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (auto it = run.counters.find("items_per_second"); it != run.counters.end()) {
        rates_[run.run_name.function_name] = it->second.value;
      }
      if (auto it = run.counters.find("store_runs_per_s"); it != run.counters.end()) {
        rates_["BM_Run_Store"] = it->second.value;
      }
      if (auto it = run.counters.find("sqlite_runs_per_s"); it != run.counters.end()) {
        rates_["BM_Run_Sqlite"] = it->second.value;
      }
    }
  }
  void print_ratios() const {
    for (const char* name : {"HasProcessed", "Run"}) {
      const auto store = rates_.find(fmt::format("BM_{}_Store", name));
      const auto sqlite = rates_.find(fmt::format("BM_{}_Sqlite", name));
      if (store == rates_.end() || sqlite == rates_.end()) continue;
      fmt::print("{:<14} store {:>10.0f}/s   sqlite {:>10.0f}/s   store/sqlite {:.3f}\n",
                 name == std::string("Run") ? "run" : "has_processed", store->second, sqlite->second,
                 store->second / sqlite->second);
    }
    if (auto kept = rates_.find("BM_HasProcessed_SqliteCached"); kept != rates_.end()) {
      fmt::print("has_processed  sqlite with the statement kept compiled {:.0f}/s (reference only)\n", kept->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
  } catch (const std::exception& e) {
    fmt::print(stderr, "store_bench: {}\n", e.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
