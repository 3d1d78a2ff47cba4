// The idle cost of the running engine: one watched folder of 10,000 files that its enabled rule
// has already processed, the real worker thread with its native watcher and its 60-second
// reconciliation, and nothing else happening. The CPU time the process uses over the window
// (from /proc/self/stat, the same figures /proc/PID/stat shows from outside) and its resident
// memory are printed beside the cost of the folder scan alone at the same rate of one pass per
// reconciliation interval.
//
// Usage: idle_engine [SECONDS]   (default 300; the window starts once the files have settled)
//        idle_engine --prepare     makes the folder, the profile, the register and an activity
//                                  log of 1,000 entries, and prints the scratch folder (watched/,
//                                  dest/, profile/) for the real program to run on; the caller
//                                  removes it.

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "bench_engine.hpp"
#include "engine/worker.hpp"
#include "files/scan.hpp"

namespace {

using namespace std::chrono_literals;
constexpr int kFiles = 10'000;
constexpr int kActivityEntries = 1'000;

// User plus system CPU time of this process so far, from fields 14 and 15 of /proc/self/stat.
double process_cpu_seconds() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name (field 2) may hold spaces; the fields after it follow its closing parenthesis.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int index = 3; rest >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// VmRSS of /proc/self/status, in MiB.
double resident_mib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The files, the configuration and the register are made in a child process, so that nothing of
// that work stays in this process's memory: what is measured is the engine alone.
void prepare(const bench::Scratch& scratch, const bench::Setup& setup) {
  const pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    bench::make_files(scratch.watched(), kFiles);
    auto store = store::Store::open(scratch.profile());
    if (!store) bench::check(std::unexpected(store.error()));
    bench::check(store->save(setup.config()));
    bench::mark_processed(*store, setup);
    std::_Exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

std::optional<std::string> last_scan(engine::AppState& state) {
  auto snapshot = state.snapshot();
  if (!snapshot) bench::check(std::unexpected(snapshot.error()));
  if (!snapshot->status.issues.empty()) {
    std::fprintf(stderr, "engine issue: %s\n", snapshot->status.issues.front().c_str());
    std::abort();
  }
  return snapshot->status.last_scan;
}

// Waits until the worker has seen every file settle: passes follow each other every 750 ms while
// files settle, so a pass that is not followed by another within a few seconds was the last one.
void wait_until_settled(engine::AppState& state) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  std::optional<std::string> seen;
  auto quiet_since = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(250ms);
    if (std::chrono::steady_clock::now() > deadline) std::abort();
    const auto scan = last_scan(state);
    if (scan != seen) {
      seen = scan;
      quiet_since = std::chrono::steady_clock::now();
    } else if (seen && std::chrono::steady_clock::now() - quiet_since >= engine::kSettleTime + 1s) {
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--prepare") {
    bench::Scratch scratch;
    const bench::Setup setup(scratch);
    prepare(scratch, setup);
    // A full activity log, as a program that has filed for a while shows.
    auto store = store::Store::open(scratch.profile());
    if (!store) bench::check(std::unexpected(store.error()));
    auto revision = model::rule_revision(setup.rule, setup.folder).value();
    for (int i = 1; i < kActivityEntries; ++i) {
      bench::check(store->record_result(setup.rule.id, revision, {},
                                        store::Activity{.id = 0,
                                                        .timestamp = "2025-01-01T00:00:00+00:00",
                                                        .rule_name = setup.rule.name,
                                                        .source = setup.folder.path + "/file-" + std::to_string(i),
                                                        .outcome = files::Outcome::Success,
                                                        .message = "1 action completed.",
                                                        .destinations = {scratch.dest()}},
                                        std::nullopt));
    }
    scratch.keep();
    std::printf("%s\n", scratch.path().c_str());
    return 0;
  }
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: idle_engine [SECONDS]\n");
    return 2;
  }
  bench::Scratch scratch;
  const bench::Setup setup(scratch);
  prepare(scratch, setup);

  auto started = engine::AppState::start(scratch.profile(), false);
  if (!started) bench::check(std::unexpected(started.error()));
  auto state = *started;
  wait_until_settled(*state);

  const double cpu_before = process_cpu_seconds();
  const auto window_start = std::chrono::steady_clock::now();
  double peak_mib = resident_mib();
  while (std::chrono::steady_clock::now() - window_start < std::chrono::seconds(seconds)) {
    std::this_thread::sleep_for(1s);
    peak_mib = std::max(peak_mib, resident_mib());
  }
  const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - window_start).count();
  const double cpu = process_cpu_seconds() - cpu_before;
  const double resident = resident_mib();
  last_scan(*state);  // no issue appeared meanwhile
  bench::check(state->shutdown());
  if (!std::filesystem::is_empty(scratch.dest())) std::abort();  // nothing was filed again

  // The baseline: the scan alone, once per reconciliation interval.
  constexpr int kScans = 5;
  const double scan_start = thread_cpu_seconds();
  for (int i = 0; i < kScans; ++i) {
    auto scanned = files::scan(setup.folder);
    if (!scanned || scanned->size() != static_cast<std::size_t>(kFiles)) std::abort();
  }
  const double scan_cpu = (thread_cpu_seconds() - scan_start) / kScans;
  const double interval = std::chrono::duration<double>(engine::kReconcileInterval).count();

  std::printf(
      "idle engine, %d processed files: CPU %.3f %% of one core over %.0f s, resident %.1f MiB (peak %.1f); "
      "scan alone once per %.0f s: %.3f %% of one core (%.1f ms a scan); goals below 0.5 %% and 60 MiB\n",
      kFiles, 100.0 * cpu / window, window, resident, peak_mib, interval, 100.0 * scan_cpu / interval, scan_cpu * 1e3);
  return 0;
}
