// Filing throughput with the durable journal, as a ratio beside what the disk allows: batches of
// files filed by the worker under a one-move rule (fingerprints, plan, journal checkpoints, the
// move and the recorded result) alternate with batches of a bare loop that does, per file, the
// durable sequence filing cannot do without: a synchronous log write (a 4 KiB write and
// fdatasync, as the checkpoint before the move), the no-replace rename into another directory, an
// fsync of the destination directory and of the source directory (so that the names are on the
// disk before the result is), and a second synchronous log write (the recorded result), on the
// same disk folder. The disk's sync rate swings within minutes, so each filing
// batch is compared only with the loop batch next to it, and the figure is the median of those
// ratios.
//
// Usage: filing_engine [BATCHES [FILES_PER_BATCH]]   (default 5 batches of 100 files)
//        filing_engine --count FILES   (files FILES once and prints only the path of its scratch
//        folder, which it leaves for the caller to remove, so that a caller counting system calls
//        can tell the synced directories from files; 0 sets the engine up and files nothing,
//        which lets that caller subtract the set-up)
// Prints one line per batch pair, then the summary line:
//   "filing: median R % of the bare loop ... (N batches of F files; the ranges of both rates; filing's CPU
//   time a file, user and system, which includes the watcher thread's)"

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench_engine.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU seconds (user and system) of the whole process so far.
double cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// The bare loop: per file a 4 KiB write into a log flushed with fdatasync, one rename that
// refuses to replace, an fsync of both directories, and a second flushed log write. The log is a ring of blocks allocated before timing, so that
// the timed writes overwrite, as a database's write-ahead log does once it has grown.
class BareLoop {
 public:
  explicit BareLoop(const std::string& root) : from_(root + "/loop-from"), to_(root + "/loop-to") {
    std::filesystem::create_directories(from_);
    std::filesystem::create_directories(to_);
    log_ = ::open((root + "/loop-log").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    from_fd_ = ::open(from_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    to_fd_ = ::open(to_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (log_ < 0 || from_fd_ < 0 || to_fd_ < 0) std::abort();
    char block[kBlock] = {};
    for (int i = 0; i < kRing; ++i) {
      if (::pwrite(log_, block, sizeof block, static_cast<off_t>(i) * kBlock) != kBlock) std::abort();
    }
    if (::fsync(log_) != 0) std::abort();
  }
  BareLoop(const BareLoop&) = delete;
  BareLoop& operator=(const BareLoop&) = delete;
  ~BareLoop() {
    ::close(log_);
    ::close(from_fd_);
    ::close(to_fd_);
  }

  // Files a second over `files` fresh files (made before timing).
  double run(int files) {
    bench::make_files(from_, files, next_);
    const auto start = std::chrono::steady_clock::now();
    char block[kBlock] = {};
    for (int i = next_; i < next_ + files; ++i) {
      const std::string name = "file-" + std::to_string(i) + ".txt";
      log_write(block);
      if (::renameat2(from_fd_, name.c_str(), to_fd_, name.c_str(), RENAME_NOREPLACE) != 0) std::abort();
      if (::fsync(to_fd_) != 0 || ::fsync(from_fd_) != 0) std::abort();
      log_write(block);
    }
    const double elapsed = seconds_since(start);
    next_ += files;
    return files / elapsed;
  }

 private:
  void log_write(char* block) {
    block[0] = static_cast<char>(slot_);
    if (::pwrite(log_, block, kBlock, static_cast<off_t>(slot_) * kBlock) != kBlock) std::abort();
    if (::fdatasync(log_) != 0) std::abort();
    slot_ = (slot_ + 1) % kRing;
  }

  static constexpr int kBlock = 4096;
  static constexpr int kRing = 256;
  std::string from_;
  std::string to_;
  int log_ = -1;
  int from_fd_ = -1;
  int to_fd_ = -1;
  int slot_ = 0;
  int next_ = 0;
};

// Files a second for `files` fresh files in the watched folder: one pass sees them arrive, the
// next finds them settled and files each (fingerprinted again, planned, journalled, moved, recorded).
// `cpu` gains the CPU time the batch took.
double file_batch(bench::Engine& engine, const bench::Scratch& scratch, int files, int& next, double& cpu) {
  bench::make_files(scratch.watched(), files, next);
  next += files;
  const double cpu_start = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  engine.pass();
  engine.pass();
  const double elapsed = seconds_since(start);
  cpu += cpu_seconds() - cpu_start;
  if (!std::filesystem::is_empty(scratch.watched())) std::abort();
  return files / elapsed;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--count") {
    const int files = argc > 2 ? std::atoi(argv[2]) : -1;
    if (files < 0) {
      std::fprintf(stderr, "usage: filing_engine --count FILES\n");
      return 2;
    }
    bench::Scratch scratch;
    scratch.keep();
    {
      bench::Engine engine(scratch);
      int next = 0;
      double cpu = 0;
      if (files > 0) (void)file_batch(engine, scratch, files, next, cpu);
    }
    std::printf("%s\n", scratch.path().c_str());
    return 0;
  }
  const int batches = argc > 1 ? std::atoi(argv[1]) : 5;
  const int per_batch = argc > 2 ? std::atoi(argv[2]) : 100;
  if (batches < 1 || per_batch < 1) {
    std::fprintf(stderr, "usage: filing_engine [BATCHES [FILES_PER_BATCH]] | --count FILES\n");
    return 2;
  }
  bench::Scratch scratch;
  bench::Engine engine(scratch);
  BareLoop loop(scratch.path());
  // One small batch of each first, so that neither side pays for growing its files while timed.
  int next = 0;
  double cpu = 0;
  (void)file_batch(engine, scratch, 20, next, cpu);
  cpu = 0;
  (void)loop.run(20);

  std::vector<double> ratios, filing, bare;
  for (int b = 0; b < batches; ++b) {
    // The order alternates too, so that a drift of the disk within a pair favours neither side.
    double f = 0, l = 0;
    if (b % 2 == 0) {
      f = file_batch(engine, scratch, per_batch, next, cpu);
      l = loop.run(per_batch);
    } else {
      l = loop.run(per_batch);
      f = file_batch(engine, scratch, per_batch, next, cpu);
    }
    filing.push_back(f);
    bare.push_back(l);
    ratios.push_back(f / l);
    std::printf("batch %d: filing %.1f files/s, loop %.1f files/s, %.0f %%\n", b + 1, f, l, 100 * f / l);
  }
  const auto [fmin, fmax] = std::minmax_element(filing.begin(), filing.end());
  const auto [lmin, lmax] = std::minmax_element(bare.begin(), bare.end());
  std::printf(
      "filing: median %.0f %% of the bare loop of a renameat2, two directory fsync and two fdatasync a file "
      "(goal at least 60 %%; "
      "%d batches of %d files; filing %.1f-%.1f files/s, loop %.1f-%.1f files/s; filing's CPU %.2f ms a file)\n",
      100 * median(ratios), batches, per_batch, *fmin, *fmax, *lmin, *lmax, 1000 * cpu / (batches * per_batch));
  return 0;
}
