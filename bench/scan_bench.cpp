// Scanning and matching a watched folder of 10,000 files, timed beside find(1) listing the same folder
// with size, modification time and inode (the same facts a fingerprint holds) in the same run.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/matcher.hpp"
#include "files/scan.hpp"

namespace {

// The 10,000 files are spread round-robin over the 20 subfolders, 500 in each.
constexpr int kFiles = 10'000;
constexpr int kFolders = 20;

// Creates the file tree under the temporary directory on construction and removes it all on
// destruction.
class Tree {
 public:
  Tree() {
    // mkdtemp rewrites the trailing XXXXXX in place, so it is given the string's own buffer; any
    // failure aborts.
    std::string pattern = (std::filesystem::temp_directory_path() / "quorrel-scan-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    // The root is kept in canonical form, with any symbolic links in the temporary path resolved.
    root_ = std::filesystem::canonical(pattern).string();
    const char* extensions[] = {".pdf", ".txt", ".jpg", ".tar.gz", ".md"};
    for (int d = 0; d < kFolders; ++d) std::filesystem::create_directory(root_ + "/dir" + std::to_string(d));
    // File i goes to dir(i % 20), takes extension i % 5 and holds i % 512 bytes of 'x'; for
    // example i = 1234 becomes dir14/file-1234.md with 210 bytes.
    for (int i = 0; i < kFiles; ++i) {
      std::ofstream(root_ + "/dir" + std::to_string(i % kFolders) + "/file-" + std::to_string(i) + extensions[i % 5])
          << std::string(static_cast<std::size_t>(i % 512), 'x');
    }
  }
  ~Tree() {
    // The error code swallows removal failures so the destructor never throws.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// A function-local static, so the tree is built once on first use, shared by both benchmarks and
// all their iterations, and removed at exit.
const Tree& tree() {
  static const Tree instance;
  return instance;
}

// Match mode All requires every condition to hold: a listed extension, a name condition on "FILE",
// and a size above 16 bytes.
model::Rule bench_rule() {
  model::Rule rule;
  rule.match_mode = model::MatchMode::All;
  rule.conditions = {{model::Condition::Extension{"pdf, tar.gz, jpg"}},
                     {model::Condition::Name{model::TextOperator::Contains, "FILE", false}},
                     {model::Condition::Size{model::NumberOperator::GreaterThan, 16}}};
  return rule;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs find over the folder and reads all of its output, as a consumer of the listing would.
double time_find(const std::string& root) {
  const auto start = std::chrono::steady_clock::now();
  // Prints size, modification time and inode for each regular file, one line each; the root is
  // single-quoted for the shell.
  const std::string command = "find '" + root + "' -type f -printf '%s %T@ %i\\n'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) std::abort();
  char buffer[65536];
  std::size_t lines = 0;
  // Every byte of output is read and newlines are counted across chunks, so the time includes
  // consuming the whole listing.
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
    for (std::size_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
  }
  // A nonzero exit or a line count other than 10,000 aborts the run.
  if (::pclose(pipe) != 0 || lines != static_cast<std::size_t>(kFiles)) std::abort();
  return seconds_since(start);
}

double time_scan_and_match(const std::string& root, const files::Matcher& matcher, std::size_t& matched) {
  const auto start = std::chrono::steady_clock::now();
  auto found = files::scan({"bench", "Bench", root, true});
  if (!found || found->size() != static_cast<std::size_t>(kFiles)) std::abort();
  // The clock is read once, so every file is judged against the same moment; the scan time is
  // included in the total.
  const auto now = std::chrono::system_clock::now();
  matched = 0;
  for (const files::ScannedFile& file : *found) {
    auto hit = matcher.matches(file.path, file.fingerprint, now);
    if (!hit) std::abort();
    matched += *hit ? 1 : 0;
  }
  return seconds_since(start);
}

void BM_ScanAndMatchBesideFind(benchmark::State& state) {
  const std::string& root = tree().root();
  auto matcher = files::Matcher::create(bench_rule());
  if (!matcher) std::abort();
  double scan_total = 0;
  double find_total = 0;
  std::size_t matched = 0;
  // Each iteration times both tools back to back, so slow drifts in the machine affect them alike.
  for (auto _ : state) {
    scan_total += time_scan_and_match(root, *matcher, matched);
    find_total += time_find(root);
    benchmark::DoNotOptimize(matched);
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["scan_ms"] = scan_total / runs * 1e3;
  state.counters["find_ms"] = find_total / runs * 1e3;
  // A ratio of totals; above 1 means scan plus match took longer than find.
  state.counters["scan_per_find"] = scan_total / find_total;
  state.counters["matched"] = static_cast<double>(matched);
  std::printf("scan+match %.2f ms, find %.2f ms, ratio %.2f (over %d files, %zu matched)\n", scan_total / runs * 1e3,
              find_total / runs * 1e3, scan_total / find_total, kFiles, matched);
}
// Wall-clock time is used because find's work happens in a child process; each run lasts at least
// two seconds.
BENCHMARK(BM_ScanAndMatchBesideFind)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ScanOnly(benchmark::State& state) {
  const std::string& root = tree().root();
  for (auto _ : state) {
    auto found = files::scan({"bench", "Bench", root, true});
    benchmark::DoNotOptimize(found);
  }
  // Reported as files per second: iterations times 10,000.
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ScanOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
