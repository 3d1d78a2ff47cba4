// What waiting costs the running engine: one watched folder of 9,000 old text files under one
// enabled rule for ".iso" files, the real worker thread with its native watcher, and one file
// another program holds back: first one of each kind at once (a browser's download, an empty
// placeholder with its ".part" beside it; a database with its "-wal" log beside it; a file held
// open for writing by a process that never closes it), then a file growing by 64 KiB every half
// second. Each case is measured over the same window as the folder without it, in the same run:
// the process's CPU time (the writers are other processes), the full passes and the looks a
// minute; then each hold is ended and the time until its file arrives in the destination printed.
//
// Last, a drip of small ".iso" files one every 100 ms: the time from each file's last write
// closed to its arrival in the destination, median and 99th percentile beside the settling time.
//
// Usage: held_engine [SECONDS [DRIP_FILES]]   (default 6 s a window and 100 files)
//        held_engine --hold PATH   keeps PATH open for writing until its standard input ends
//        held_engine --grow PATH   appends 64 KiB to PATH every 0.5 s until its standard input ends

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_engine.hpp"
#include "platform/watcher.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
constexpr int kFiles = 9'000;
constexpr std::size_t kPiece = 64 * 1024;

double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

// The child's loop: with `grow`, a piece appended every half second; either way the file stays
// open for writing until standard input ends.
int hold_open(const char* path, bool grow) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  const std::string piece(kPiece, 'x');
  pollfd input{STDIN_FILENO, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&input, 1, grow ? 500 : -1);
    if (ready > 0) break;  // end of input (or input itself): stop
    if (ready == 0 && ::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) return 1;
  }
  ::close(fd);
  return 0;
}

// Another process holding a file open for writing (and growing it, when asked), until ended.
class Writer {
 public:
  Writer(const char* mode, const std::string& path) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>(mode),
                               const_cast<char*>(path.c_str()), nullptr};
    if (::posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    input_ = fds[1];
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { end(); }
  // Ends the writer and waits until it has closed the file.
  void end() {
    if (pid_ <= 0) return;
    ::close(input_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

struct Activity {
  double cpu_percent;
  double passes_a_minute;
  double looks_a_minute;
};

class Bench {
 public:
  explicit Bench(const bench::Scratch& scratch) : scratch_(scratch), setup_(scratch) {
    setup_.rule.conditions = {model::Condition{model::Condition::Extension{"iso"}}};
    bench::make_files(scratch.watched(), kFiles);
    {
      auto store = store::Store::open(scratch.profile());
      if (!store) bench::check(std::unexpected(store.error()));
      bench::check(store->save(setup_.config()));
    }
    auto started = engine::AppState::start(scratch.profile(), false);
    if (!started) bench::check(std::unexpected(started.error()));
    state_ = *started;
    wait_for([&] { return state_->passes.load() > 0; }, 60s);
    arrivals_watcher_ = watch_arrivals();
  }
  ~Bench() { bench::check(state_->shutdown()); }

  // A full pass now (the reconciliation's 60 seconds start again), then the time for what it
  // started to settle, then the window.
  Activity measure(std::chrono::seconds window) {
    const uint64_t before = state_->passes.load();
    state_->signal();
    wait_for([&] { return state_->passes.load() > before; }, 10s);
    std::this_thread::sleep_for(engine::kSettleTime + 1s);
    const uint64_t passes = state_->passes.load();
    const uint64_t looks = state_->looks.load();
    const double cpu = process_cpu_seconds();
    const auto start = Steady::now();
    std::this_thread::sleep_for(window);
    const double spent = seconds(Steady::now() - start);
    return Activity{.cpu_percent = 100.0 * (process_cpu_seconds() - cpu) / spent,
                    .passes_a_minute = 60.0 * static_cast<double>(state_->passes.load() - passes) / spent,
                    .looks_a_minute = 60.0 * static_cast<double>(state_->looks.load() - looks) / spent};
  }

  // Seconds from now until `name` arrives in the destination.
  double until_filed(const std::string& name) {
    const auto start = Steady::now();
    wait_for([&] { return arrived(name).has_value(); }, 30s);
    return seconds(*arrived(name) - start);
  }

  std::optional<Steady::time_point> arrived(const std::string& name) {
    std::lock_guard hold(mutex_);
    auto it = arrivals_.find(scratch_.dest() + "/" + name);
    if (it == arrivals_.end()) return std::nullopt;
    return it->second;
  }

  static void wait_for(const std::function<bool()>& done, Steady::duration bound) {
    for (const auto deadline = Steady::now() + bound; !done();) {
      if (Steady::now() > deadline) {
        std::fprintf(stderr, "held engine: timed out\n");
        std::abort();
      }
      std::this_thread::sleep_for(2ms);
    }
  }

 private:
  // The moment each name first appears in the destination, from its own events.
  std::unique_ptr<platform::Watcher> watch_arrivals() {
    auto made = platform::native_watcher([this](const model::Result<platform::WatchEvent>& delivery) {
      if (!delivery) return;
      std::lock_guard hold(mutex_);
      arrivals_.try_emplace(delivery->path, Steady::now());
    });
    if (!made) bench::check(std::unexpected(made.error()));
    bench::check((*made)->watch(scratch_.dest(), false));
    return std::move(*made);
  }

  const bench::Scratch& scratch_;
  bench::Setup setup_;
  std::shared_ptr<engine::AppState> state_;
  std::mutex mutex_;
  std::map<std::string, Steady::time_point> arrivals_;
  std::unique_ptr<platform::Watcher> arrivals_watcher_;
};

void write_file(const std::string& path, std::string_view content) { std::ofstream(path, std::ios::binary) << content; }

// One way another program holds a file back, and how it ends.
struct Hold {
  const char* what;
  const char* file;  // the held file's name
  std::function<void(const std::string&dir, std::unique_ptr<Writer>&)> begin, end;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--hold") return hold_open(argv[2], false);
  if (argc == 3 && std::string_view(argv[1]) == "--grow") return hold_open(argv[2], true);
  const int window_seconds = argc > 1 ? std::atoi(argv[1]) : 6;
  const int drip_files = argc > 2 ? std::atoi(argv[2]) : 100;
  if (window_seconds <= 0 || drip_files <= 0) {
    std::fprintf(stderr, "usage: held_engine [SECONDS [DRIP_FILES]]\n");
    return 2;
  }
  const std::chrono::seconds window(window_seconds);
  bench::Scratch scratch;
  const std::string dir = scratch.watched();
  Bench bench(scratch);

  const Activity clean = bench.measure(window);
  std::printf(
      "held engine, %d files, one \".iso\" rule: the folder alone %.3f %% of a core (%.1f passes and %.1f "
      "looks a minute) over %d s\n",
      kFiles, clean.cpu_percent, clean.passes_a_minute, clean.looks_a_minute, window_seconds);
  const Hold holds[] = {
      {"an abandoned browser download (empty movie.iso beside movie.Ab3dE9xQ.iso.part)", "movie.iso",
       [](const std::string& d, auto&) {
         write_file(d + "/movie.iso", "");
         write_file(d + "/movie.Ab3dE9xQ.iso.part", std::string(kPiece, 'x'));
       },
       [](const std::string& d, auto&) { std::filesystem::rename(d + "/movie.Ab3dE9xQ.iso.part", d + "/movie.iso"); }},
      {"a crashed application's database (notes.iso beside notes.iso-wal)", "notes.iso",
       [](const std::string& d, auto&) {
         write_file(d + "/notes.iso", "pages");
         write_file(d + "/notes.iso-wal", "frames");
       },
       [](const std::string& d, auto&) { std::filesystem::remove(d + "/notes.iso-wal"); }},
      {"log.iso held open for writing by a process that never closes it", "log.iso",
       [](const std::string& d, std::unique_ptr<Writer>& writer) {
         writer = std::make_unique<Writer>("--hold", d + "/log.iso");
       },
       [](const std::string&, std::unique_ptr<Writer>& writer) { writer->end(); }},
  };
  // The held case: one of each kind at once; each is then ended in turn and timed to its filing.
  {
    std::unique_ptr<Writer> writers[std::size(holds)];
    for (std::size_t i = 0; i < std::size(holds); ++i) holds[i].begin(dir, writers[i]);
    const Activity held = bench.measure(window);
    std::printf(
        "held engine, the folder with one file held back of each kind: %.3f %% of a core (%.1f passes and "
        "%.1f looks a minute) beside %.3f %% without them: %.2fx; goal at most 2x + 0.1 point (%.3f %%): %s\n",
        held.cpu_percent, held.passes_a_minute, held.looks_a_minute, clean.cpu_percent,
        clean.cpu_percent > 0 ? held.cpu_percent / clean.cpu_percent : 0.0, 2 * clean.cpu_percent + 0.1,
        held.cpu_percent <= 2 * clean.cpu_percent + 0.1 ? "met" : "NOT MET");
    for (std::size_t i = 0; i < std::size(holds); ++i) {
      holds[i].end(dir, writers[i]);
      const double filed = bench.until_filed(holds[i].file);
      std::printf("held engine, %s: filed %.2f s after its hold ended (goal within 4 s): %s\n", holds[i].what, filed,
                  filed <= 4.0 ? "met" : "NOT MET");
    }
  }
  // The growing case: a download written a piece every half second for the whole window.
  {
    Writer grower("--grow", dir + "/dl.iso");
    const Activity growing = bench.measure(window);
    grower.end();
    const double filed = bench.until_filed("dl.iso");
    std::printf(
        "held engine, the folder with dl.iso growing by 64 KiB every 0.5 s: %.3f %% of a core (%.1f passes "
        "and %.1f looks a minute) beside %.3f %% without it: %.2fx; goal at most 3x + 0.2 point (%.3f %%): %s; "
        "filed %.2f s after its writer closed it, its last piece written at most 0.5 s before\n",
        growing.cpu_percent, growing.passes_a_minute, growing.looks_a_minute, clean.cpu_percent,
        clean.cpu_percent > 0 ? growing.cpu_percent / clean.cpu_percent : 0.0, 3 * clean.cpu_percent + 0.2,
        growing.cpu_percent <= 3 * clean.cpu_percent + 0.2 ? "met" : "NOT MET", filed);
  }

  // The drip: each file written and closed at once, one every 100 ms.
  std::vector<Steady::time_point> closed;
  const auto start = Steady::now();
  for (int i = 0; i < drip_files; ++i) {
    std::this_thread::sleep_until(start + i * 100ms);
    write_file(dir + "/drip-" + std::to_string(i) + ".iso", std::string(1024, 'd'));
    closed.push_back(Steady::now());
  }
  std::vector<double> delays;
  for (int i = 0; i < drip_files; ++i) {
    const std::string name = "drip-" + std::to_string(i) + ".iso";
    Bench::wait_for([&] { return bench.arrived(name).has_value(); }, 30s);
    delays.push_back(seconds(*bench.arrived(name) - closed[static_cast<std::size_t>(i)]));
  }
  const double settle = seconds(engine::kSettleTime);
  const double p99 = percentile(delays, 99);
  std::printf(
      "held engine, a drip of %d files one every 100 ms: from the last write closed to the destination p50 "
      "%.2f s, p99 %.2f s, beside the settling time %.1f s; goal p99 at most %.1f s: %s\n",
      drip_files, percentile(delays, 50), p99, settle, settle + 0.5, p99 <= settle + 0.5 ? "met" : "NOT MET");
  return 0;
}
