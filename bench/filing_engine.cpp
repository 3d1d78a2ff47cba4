// Filing throughput with the durable journal: the worker files newly arrived files with a one-move
// rule (fingerprints, plan, journal checkpoints, the move and the recorded result), timed, beside
// the raw rate of synchronous writes of the same disk (a loop of write + fsync in the same
// directory), measured in the same run.
//
// Usage: filing_engine [FILES [--no-probe]]   (default 500 files; 0 sets the engine up and files
// nothing, which lets a caller that counts system calls subtract what the set-up costs; --no-probe
// leaves out the disk's write + fsync loop, whose syncs are not the journal's)
// Prints one line: "files=N seconds=S files_per_second=F syncs_per_second=R" (R 0 without probe).

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "bench_engine.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Synchronous writes a second: one 4 KiB block rewritten in place and flushed with fsync, as a
// database log's commit does.
double sync_rate(const std::string& dir) {
  const std::string path = dir + "/sync-probe";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  char block[4096] = {};
  constexpr int kSyncs = 200;
  // The first block is allocated before timing, so that every timed write overwrites.
  for (int i = 0; i < 16; ++i) {
    if (::pwrite(fd, block, sizeof block, static_cast<off_t>(i) * 4096) != sizeof block) std::abort();
  }
  if (::fsync(fd) != 0) std::abort();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kSyncs; ++i) {
    block[0] = static_cast<char>(i);
    if (::pwrite(fd, block, sizeof block, static_cast<off_t>(i % 16) * 4096) != sizeof block) std::abort();
    if (::fsync(fd) != 0) std::abort();
  }
  const double elapsed = seconds_since(start);
  ::close(fd);
  ::unlink(path.c_str());
  return kSyncs / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 500;
  const bool probe = !(argc > 2 && std::string_view(argv[2]) == "--no-probe");
  if (files < 0) {
    std::fprintf(stderr, "usage: filing_engine [FILES [--no-probe]]\n");
    return 2;
  }
  bench::Scratch scratch;
  bench::Engine engine(scratch);
  if (files == 0) return 0;

  bench::make_files(scratch.watched(), files);
  const auto start = std::chrono::steady_clock::now();
  engine.pass();  // the files arrive and start settling
  engine.pass();  // settled: each is fingerprinted again, planned, journalled, moved, recorded
  const double elapsed = seconds_since(start);
  if (!std::filesystem::is_empty(scratch.watched())) std::abort();

  const double syncs = probe ? sync_rate(scratch.path()) : 0;
  std::printf("files=%d seconds=%.3f files_per_second=%.1f syncs_per_second=%.1f\n", files, elapsed, files / elapsed,
              syncs);
  return 0;
}
