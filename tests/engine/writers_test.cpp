// Writers the worker must not race: one that reopens the file while a move removes it, and those
// of another user, whose files this process cannot lease.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/preview.hpp"
#include "engine/worker.hpp"
#include "engine_fixture.hpp"
#include "platform/fd.hpp"
#include "platform/inotify_watcher.hpp"
#include "platform/lease.hpp"
#include "platform/watcher.hpp"
#include "support/held_callback.hpp"
#include "support/lease_capability.hpp"
#include "support/print_writers.hpp"

extern char** environ;

namespace {

using namespace engine_test;
using Tick = engine::Worker::Tick;
using support::WithoutLeaseCapability;
namespace fs = std::filesystem;

// Runs a program in the background; its process id, or -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Ends a child that the test started, should the test stop before the child did.
struct Reaper {
  pid_t pid;
  ~Reaper() {
    if (::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// The process that traces the calling thread, or 0.
int tracer() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("TracerPid:")) return std::stoi(line.substr(10));
  }
  return 0;
}

// Every rename of this process takes `delay` longer, as on a loaded disk or a network file
// system: strace holds each renameat2 before the kernel runs it, for as long as this lives.
class SlowRenames {
 public:
  explicit SlowRenames(std::chrono::milliseconds delay) {
    const std::string inject = "inject=renameat2:delay_enter=" + std::to_string(delay.count() * 1000);
    pid_ = spawn({"strace", "-qq", "-f", "-p", std::to_string(::getpid()), "-e", "trace=renameat2", "-e", inject, "-o",
                  "/dev/null"});
    if (pid_ < 0) {
      reason_ = "strace cannot be started";
      return;
    }
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      if (tracer() == pid_) return;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
      std::this_thread::sleep_for(10ms);
    }
    reason_ = "strace cannot trace this process (no ptrace here)";
    stop();
  }
  ~SlowRenames() { stop(); }
  bool active() const { return pid_ > 0; }
  const std::string& reason() const { return reason_; }

 private:
  void stop() {
    if (pid_ <= 0) return;
    // strace detaches from every thread before it exits on this signal.
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  std::string reason_;
};

class WritersTest : public EngineFixture {
 protected:
  void TearDown() override { reader.release(); }
  // A worker driven by the test, on the native watcher, which the test may ask, and hold.
  void start_worker(const model::Config& config) {
    open_state({.clock = nullptr, .watcher = [this](platform::WatchCallback callback) {
                  auto made = platform::native_watcher(reader.wrap(std::move(callback)));
                  if (made) native = made->get();
                  return made;
                }});
    save(config);
    worker.emplace(state, std::move(receiver));
  }
  // Advances the clock and expects a pass.
  void pass_after(engine::Clock::duration wait) {
    clock->advance(wait);
    state->signal();
    auto result = worker->tick();
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(*result, Tick::Pass);
  }
  // Expects the look that an event delivered by the native watcher brings, once it is delivered.
  void look_when_woken() {
    clock->advance(engine::kMinimumLookGap);
    EXPECT_TRUE(eventually([&] {
      auto result = worker->tick();
      return result && *result == Tick::Look;
    }));
  }
  // Once the watcher has told of the file at `path` since the reader's last hold or forget (its
  // last close), moves the clock on in small
  // steps, ticking as the worker's thread would, until the file has been filed or `bound` has
  // passed; how long it took, or nothing.
  std::optional<engine::Clock::duration> filed_within(const std::string& path, engine::Clock::duration bound) {
    if (!reader.wait_for(path, 10s)) return std::nullopt;
    for (engine::Clock::duration waited{}; waited <= bound; waited += 100ms) {
      auto result = worker->tick();
      if (!result) {
        ADD_FAILURE() << result.error().chain();
        return std::nullopt;
      }
      if (!fs::exists(path)) return waited;
      clock->advance(100ms);
    }
    return std::nullopt;
  }
  // Why a preview of the rule shows the file at `path` waiting; empty when it is not waiting.
  std::string waiting_reason(const std::string& path) {
    auto shown = state->preview(rule);
    if (!shown) return shown.error().chain();
    std::string reason = "(not in the preview)";
    for (const auto& entry : shown->entries) {
      if (entry.plan.source == path) reason = entry.waiting ? entry.plan.blocked.value_or("") : "";
    }
    EXPECT_TRUE(state->discard_preview(shown->token));
    return reason;
  }

  support::HeldCallback reader;  // outlives the worker's watcher
  std::optional<engine::Worker> worker;
  platform::Watcher* native = nullptr;  // owned by the worker
};

// A logger reopens its file for every line. Its open comes while the cross-volume move holds the
// file under a read lease for the removal (a slow rename): it waits for the lease, and would then
// write into the removed file. The source is put back instead, with every line, and the activity
// says why it stayed.
TEST_F(WritersTest, ALoggerReopeningDuringTheRemovalLosesNoLine) {
  auto volume = support::other_volume();
  if (!volume) GTEST_SKIP() << "no second volume: /dev/shm is missing or on the temporary directory's device";
  support::TempDir there(*volume);
  rule.actions = {move_to(there.path())};
  const std::string log = watched + "/service.txt";
  const std::string moved = there / "service.txt";
  write(log, "line 1\n");
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  {
    platform::UniqueFd probe(::open(log.c_str(), O_RDONLY | O_CLOEXEC));
    platform::Writers writers = platform::Writers::Unknown;
    (void)platform::ReadLease::take(probe.get(), writers);
    if (writers != platform::Writers::None) GTEST_SKIP() << "leases cannot be had here";
  }

  // The copy is published before the removal takes its lease; no other lease is held after that.
  const std::string script =
      "until [ -e \"$2\" ] && grep -q \"LEASE.*:$3 \" /proc/locks; do :; done; echo 'line 2' >> \"$1\"";
  const pid_t logger = spawn({"sh", "-c", script, "logger", log, moved, std::to_string(st.st_ino)});
  ASSERT_GT(logger, 0);
  const Reaper reaper{logger};
  std::optional<SlowRenames> slow(400ms);
  if (!slow->active()) GTEST_SKIP() << slow->reason();

  start_worker(config_with({rule}));
  pass_after(0s);
  pass_after(engine::kSettleTime);
  slow.reset();
  int exit_status = 0;
  ASSERT_EQ(::waitpid(logger, &exit_status, 0), logger);
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0);

  ASSERT_TRUE(fs::exists(log)) << "the source was removed under the logger";
  EXPECT_EQ(support::read_file(log), "line 1\nline 2\n");
  EXPECT_EQ(support::read_file(moved), "line 1\n");
  EXPECT_EQ(support::listing(watched), std::vector<std::string>{"service.txt"});
  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].outcome, files::Outcome::Error);
  EXPECT_EQ(entries[0].message,
            "0 actions completed; 1 remain. Destination " + moved +
                " was preserved, but the source changed and was not removed: Source changed since approval: " + log +
                ". No further action was taken. Inspect files before recovering manually; the uncertain action will "
                "not be retried.");
}

// A download service running as its own user writes into a shared folder in chunks, with pauses
// longer than the settling time. Its file cannot be leased, but its writes and its close show:
// the file is filed once, whole, only after the writer closed it.
TEST_F(WritersTest, AnotherUsersWriterIsWaitedForUntilItCloses) {
  if (::geteuid() != 0) GTEST_SKIP() << "a writer of another user needs root to start";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "there is no user nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(watched.c_str(), 0777), 0);
  const std::string path = watched + "/download.txt";
  const std::vector<std::string> chunks = {std::string(4096, 'a'), std::string(1000, 'b'), std::string(3000, 'c'),
                                           std::string(2048, 'd'), std::string(10, 'e')};

  // The writer does what the test says, one command a byte: 'w' writes the next chunk, 'c' closes.
  int commands[2];
  int done[2];
  ASSERT_EQ(::pipe2(commands, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(commands[1]);
    ::close(done[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) ::_exit(3);
    for (std::size_t next = 0;;) {
      char command = 0;
      if (::read(commands[0], &command, 1) != 1) ::_exit(4);
      if (command == 'c') {
        ::close(fd);
        ::_exit(0);
      }
      const std::string& chunk = chunks[next++];
      if (::write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size())) ::_exit(5);
      if (::write(done[1], "k", 1) != 1) ::_exit(6);
    }
  }
  ::close(commands[0]);
  ::close(done[1]);
  const Reaper reaper{writer};

  WithoutLeaseCapability unprivileged;
  ASSERT_TRUE(unprivileged.dropped());
  start_worker(config_with({rule}));
  pass_after(0s);  // watching from here on
  std::string written;
  for (const auto& chunk : chunks) {
    char ack = 0;
    ASSERT_EQ(::write(commands[1], "w", 1), 1);
    ASSERT_EQ(::read(done[0], &ack, 1), 1);
    written += chunk;
    ASSERT_TRUE(eventually([&] { return native->writers(path) == platform::Writers::Present; }));
    EXPECT_EQ(platform::writers(path), platform::Writers::Unknown) << "the file could be leased after all";
    pass_after(engine::kSettleTime + 1s);  // a new version: it settles from now
    pass_after(engine::kSettleTime + 1s);  // settled, but still written
    ASSERT_TRUE(fs::exists(path)) << "filed while still written, after " << written.size() << " bytes";
    EXPECT_TRUE(activity().empty());
  }
  ASSERT_EQ(::write(commands[1], "c", 1), 1);
  int exit_status = 0;
  ASSERT_EQ(::waitpid(writer, &exit_status, 0), writer);
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status;
  ::close(commands[1]);
  ::close(done[0]);
  ASSERT_TRUE(eventually([&] { return native->writers(path) == platform::Writers::Unknown; }));

  look_when_woken();  // the close: settling starts again
  EXPECT_TRUE(fs::exists(path));
  clock->advance(engine::kSettleTime);
  EXPECT_EQ(worker->tick(), Tick::Look);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(support::read_file(dest + "/download.txt"), written);
  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].outcome, files::Outcome::Success);
}

// A watcher that knows of no opener until the file has been admitted: then, as if a process had
// opened it in between, it answers `late`.
class OpenedAfterAdmission final : public platform::Watcher {
 public:
  explicit OpenedAfterAdmission(platform::Writers late) : late_(late) {}
  model::Status watch(const std::string&, bool) override { return {}; }
  model::Status unwatch(const std::string&) override { return {}; }
  std::size_t directory_count() const override { return 0; }
  // Admission asks before and after its lease probe; the next question is the one before acting.
  platform::Writers writers(const std::string&) override { return ++asked > 2 ? late_ : platform::Writers::Unknown; }
  int asked = 0;

 private:
  platform::Writers late_;
};

struct LateOpener {
  const char* name;
  platform::Writers seen;
  const char* refusal;  // before the path
};

void PrintTo(const LateOpener& row, std::ostream* out) { *out << row.name; }

class RefusedRightBeforeTheAction : public WritersTest, public ::testing::WithParamInterface<LateOpener> {};

// Another user's file that a process opens between admission and the action is not acted on:
// the watcher is asked again right before the action, and the run stops there, saying what the
// watcher saw.
TEST_P(RefusedRightBeforeTheAction, AnotherUsersFileIsLeftWhereItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "there is no user nobody";
  const std::string path = watched + "/upload.txt";
  write(path, "whole");
  ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  WithoutLeaseCapability unprivileged;
  ASSERT_TRUE(unprivileged.dropped());
  OpenedAfterAdmission* fake = nullptr;
  open_state({.clock = nullptr, .watcher = [&](platform::WatchCallback) {
                auto made = std::make_unique<OpenedAfterAdmission>(GetParam().seen);
                fake = made.get();
                return model::Result<std::unique_ptr<platform::Watcher>>(std::move(made));
              }});
  save(config_with({rule}));
  worker.emplace(state, std::move(receiver));
  pass_after(0s);
  ASSERT_EQ(platform::writers(path), platform::Writers::Unknown);
  pass_after(engine::kSettleTime);
  EXPECT_EQ(fake->asked, 3);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(support::listing(dest), std::vector<std::string>{});
  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].outcome, files::Outcome::Error);
  EXPECT_EQ(entries[0].message, std::string("0 actions completed; 1 remain. ") + GetParam().refusal + path +
                                    ". No further action was taken.");
}

INSTANTIATE_TEST_SUITE_P(Seen, RefusedRightBeforeTheAction,
                         ::testing::Values(LateOpener{"AWriter", platform::Writers::Present,
                                                      "Source is still open for writing: "},
                                           LateOpener{"AnOpener", platform::Writers::Open, "Source is still open: "}),
                         [](const auto& row) { return std::string(row.param.name); });

// A user id that no account of this machine has, from `from` on, or none.
std::optional<uid_t> unused_user_id(uid_t from) {
  for (uid_t uid = from; uid < from + 1000; ++uid) {
    if (::getpwuid(uid) == nullptr && ::getgrgid(uid) == nullptr) return uid;
  }
  return std::nullopt;
}

constexpr const char* kSharedInbox = "QUORREL_TEST_SHARED_INBOX";

// An upload by another user into a shared folder (an sftp or Samba upload, a download service
// running as its own user): the writer creates the file and then writes nothing for longer than
// the settling time (a server that sent its headers and stalls), then the data, then closes. The
// engine runs as an ordinary user of its own, as on a desktop: it can lease no file of the
// writer's, and only the watcher's events tell that the file is open. Run as root, the test makes
// both users (ids no account has), starts the writer as the one, and runs itself again as the
// other for the engine's part, which drives the writer through two pipes in the shared folder.
TEST_F(WritersTest, AnotherUsersUploadThatHasWrittenNothingYetIsWaitedForUntilItCloses) {
  const char* shared = std::getenv(kSharedInbox);
  if (shared == nullptr) {
    if (::geteuid() != 0) GTEST_SKIP() << "two other users need root to be made";
    if (::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is not installed";
    const std::optional<uid_t> engine_user = unused_user_id(61000);
    const std::optional<uid_t> writer_user = engine_user ? unused_user_id(*engine_user + 1) : std::nullopt;
    if (!writer_user) GTEST_SKIP() << "no two unused user ids from 61000 on";
    support::TempDir base;
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    const std::string inbox = base / "inbox";
    const std::string home = base / "engine";
    ASSERT_EQ(::mkdir(inbox.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(inbox.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::chown(home.c_str(), *engine_user, *engine_user), 0);
    for (const char* pipe : {"commands", "done"}) {
      const std::string at = base / pipe;
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
      ASSERT_EQ(::chmod(at.c_str(), 0666), 0);
    }

    // The writer, one command a byte: 'o' creates and opens the file, 'w' writes the data, 'c'
    // closes it; each is answered once done.
    const std::string file = inbox + "/upload.iso";
    const std::string commands = base / "commands";
    const std::string done = base / "done";
    const std::string data(3 * 1024 * 1024, 'u');
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(*writer_user) != 0 || ::setuid(*writer_user) != 0) ::_exit(2);
      const int in = ::open(commands.c_str(), O_RDONLY | O_CLOEXEC);
      const int out = ::open(done.c_str(), O_WRONLY | O_CLOEXEC);
      if (in < 0 || out < 0) ::_exit(3);
      int fd = -1;
      for (char command = 0; ::read(in, &command, 1) == 1;) {
        if (command == 'o') fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (command == 'w' && ::write(fd, data.data(), data.size()) != ssize_t(data.size())) ::_exit(4);
        if (command == 'c' && ::close(fd) != 0) ::_exit(5);
        if (fd < 0 || ::write(out, &command, 1) != 1) ::_exit(6);
        if (command == 'c') ::_exit(0);
      }
      ::_exit(7);
    }
    const Reaper writer_reaper{writer};

    std::vector<std::string> env = {std::string(kSharedInbox) + "=" + inbox, "HOME=" + home, "TMPDIR=" + home,
                                    "XDG_DATA_HOME=" + home + "/data"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text = *entry;
      if (!text.starts_with("HOME=") && !text.starts_with("TMPDIR=") && !text.starts_with("XDG_DATA_HOME=")) {
        env.emplace_back(text);
      }
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::vector<std::string> args = {
        "setpriv",
        "--reuid=" + std::to_string(*engine_user),
        "--regid=" + std::to_string(*engine_user),
        "--clear-groups",
        "--",
        fs::read_symlink("/proc/self/exe").string(),
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t engine = -1;
    ASSERT_EQ(::posix_spawn(&engine, "/usr/bin/setpriv", nullptr, nullptr, argv.data(), envp.data()), 0);
    const Reaper engine_reaper{engine};
    int engine_status = 0;
    ASSERT_EQ(::waitpid(engine, &engine_status, 0), engine);
    EXPECT_TRUE(WIFEXITED(engine_status) && WEXITSTATUS(engine_status) == 0)
        << "the engine's part, run as user " << *engine_user << ", failed (its output is above)";
    int writer_status = 0;
    ASSERT_EQ(::waitpid(writer, &writer_status, 0), writer);
    EXPECT_TRUE(WIFEXITED(writer_status) && WEXITSTATUS(writer_status) == 0) << writer_status;
    return;
  }

  // The engine's part, as an ordinary user.
  ASSERT_NE(::geteuid(), 0u);
  const std::string inbox = shared;
  const std::string base = fs::path(inbox).parent_path();
  folder.path = inbox;
  rule.folder_id = folder.id;
  rule.conditions = {extension("iso")};
  const std::string file = inbox + "/upload.iso";
  start_worker(config_with({rule}));
  pass_after(0s);  // watching from here on
  platform::UniqueFd commands(::open((base + "/commands").c_str(), O_WRONLY | O_CLOEXEC));
  platform::UniqueFd done(::open((base + "/done").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(commands && done);
  auto command = [&](char what) {
    char answer = 0;
    return ::write(commands.get(), &what, 1) == 1 && ::read(done.get(), &answer, 1) == 1 && answer == what;
  };

  ASSERT_TRUE(command('o'));
  EXPECT_EQ(native->writers(file), platform::Writers::Present);
  EXPECT_EQ(platform::writers(file), platform::Writers::Unknown) << "the writer's file could be leased after all";
  for (int i = 0; i < 3; ++i) pass_after(engine::kSettleTime + 1s);
  ASSERT_TRUE(fs::exists(file)) << "the empty file was filed while its writer still held it open";
  EXPECT_TRUE(activity().empty());
  // A preview shows why, and running it leaves the file alone.
  auto shown = state->preview(rule);
  ASSERT_TRUE(shown) << shown.error().chain();
  ASSERT_EQ(shown->entries.size(), 1u);
  EXPECT_TRUE(shown->entries[0].waiting);
  EXPECT_EQ(shown->entries[0].plan.blocked,
            "Not settled: the file is still open for writing and waits until its writer closes it.");
  auto ran = state->run_preview(shown->token);
  ASSERT_TRUE(ran) << ran.error().chain();
  ASSERT_TRUE(fs::exists(file));

  ASSERT_TRUE(command('w'));
  for (int i = 0; i < 3; ++i) pass_after(engine::kSettleTime + 1s);
  ASSERT_TRUE(fs::exists(file)) << "filed while its writer still held it open";
  EXPECT_TRUE(activity().empty());

  ASSERT_TRUE(command('c'));
  EXPECT_EQ(native->writers(file), platform::Writers::Unknown);
  pass_after(engine::kSettleTime);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(fs::file_size(dest + "/upload.iso"), 3u * 1024 * 1024);
  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].outcome, files::Outcome::Success);
}

constexpr const char* kStillOpen = "Not settled: the file is still open and waits until it is closed.";
constexpr const char* kStillWritten =
    "Not settled: the file is still open for writing and waits until its writer closes it.";

// Another user's program working on a file, one system call at a time: a child process of that
// user does each command the test gives it and answers once it is done.
class OtherUsersProgram {
 public:
  enum class Op : char { Open, Write, WriteAt, Truncate, WriteMapped, Lock, Close, Exit };
  struct Command {
    Op op;
    int fd = 0;  // the program's descriptor, by slot
    int flags = 0;
    off_t offset = 0;
    off_t size = 0;
  };

  OtherUsersProgram(uid_t uid, gid_t gid, const std::string& path) {
    int commands[2];
    int answers[2];
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) return;
    // Made before the fork: the child only makes system calls.
    const std::string data(kChunk, 'd');
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(commands[1]);
      ::close(answers[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
      int fds[4] = {-1, -1, -1, -1};
      for (Command c{}; ::read(commands[0], &c, sizeof c) == sizeof c;) {
        if (c.op == Op::Exit) ::_exit(0);
        const bool done = perform(c, fds, path, data);
        if (::write(answers[1], done ? "k" : "e", 1) != 1) ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(commands[0]);
    ::close(answers[1]);
    commands_ = commands[1];
    answers_ = answers[0];
  }
  ~OtherUsersProgram() {
    ::close(commands_);
    ::close(answers_);
    if (pid_ > 0) {
      const Reaper ends{pid_};
    }
  }
  OtherUsersProgram(const OtherUsersProgram&) = delete;
  OtherUsersProgram& operator=(const OtherUsersProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Does the command; false when the program failed at it.
  bool run(const Command& command) {
    char answer = 0;
    return ::write(commands_, &command, sizeof command) == sizeof command && ::read(answers_, &answer, 1) == 1 &&
           answer == 'k';
  }
  // Ends the program (which closes whatever it holds) and waits for it; its exit status.
  int exit() {
    const Command command{.op = Op::Exit};
    (void)!::write(commands_, &command, sizeof command);
    return wait();
  }
  int wait() {
    int status = -1;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return status;
  }

 private:
  static constexpr std::size_t kChunk = 256 * 1024;

  static bool perform(const Command& c, int* fds, const std::string& path, const std::string& data) {
    int& fd = fds[c.fd];
    switch (c.op) {
      case Op::Open:
        fd = ::open(path.c_str(), c.flags | O_CLOEXEC, 0644);
        return fd >= 0;
      case Op::Write:
      case Op::WriteAt:
        for (off_t done = 0; done < c.size;) {
          const auto n = static_cast<std::size_t>(std::min<off_t>(c.size - done, off_t(data.size())));
          const ssize_t wrote =
              c.op == Op::Write ? ::write(fd, data.data(), n) : ::pwrite(fd, data.data(), n, c.offset + done);
          if (wrote <= 0) return false;
          done += wrote;
        }
        return true;
      case Op::Truncate:
        return ::ftruncate(fd, c.size) == 0;
      case Op::WriteMapped: {
        void* map = ::mmap(nullptr, static_cast<std::size_t>(c.size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, c.offset);
        if (map == MAP_FAILED) return false;
        std::memset(map, 'm', static_cast<std::size_t>(c.size));
        return ::munmap(map, static_cast<std::size_t>(c.size)) == 0;
      }
      case Op::Lock:
        return ::flock(fd, LOCK_EX) == 0;
      case Op::Close:
        return ::close(std::exchange(fd, -1)) == 0;
      case Op::Exit:
        break;
    }
    return false;
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  int answers_ = -1;
};

// The test's part as root: a folder everyone may write into, watched by a worker that cannot lease
// another user's files, and the user nobody for the other programs.
class AnotherUsersFiles : public WritersTest {
 protected:
  void SetUp() override {
    WritersTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "another user's programs need root to start";
    const passwd* user = ::getpwnam("nobody");
    if (user == nullptr) GTEST_SKIP() << "there is no user nobody";
    uid = user->pw_uid;
    gid = user->pw_gid;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(watched.c_str(), 0777), 0);
    unprivileged.emplace();
    ASSERT_TRUE(unprivileged->dropped());
    start_worker(config_with({rule}));
    pass_after(0s);  // watching from here on
  }
  void TearDown() override {
    unprivileged.reset();
    WritersTest::TearDown();
  }
  uid_t uid = 0;
  gid_t gid = 0;
  std::optional<WithoutLeaseCapability> unprivileged;
};

// Players and viewers of another user's file that close it together (a player given the clip
// twice; two `tail -f` ended by one `kill`; a program that opened it twice and exits): the kernel
// merges their closes into one event, and the file must not wait for a close that will never
// come. It is filed within the settling time of those closes. The worker's watcher is held while
// they close, so that the merge is certain; each reader opens on its own, as they do.
TEST_F(AnotherUsersFiles, ReadersClosingTogetherReleaseTheFileWithinTheSettlingTime) {
  struct Row {
    const char* what;
    bool one_process;
  };
  const Row rows[] = {{"one process that opened it twice and exits", true}, {"two processes killed together", false}};
  // A row that fails returns from here, and the next row runs all the same.
  auto run = [&](const Row& row) {
    SCOPED_TRACE(row.what);
    const std::string path = watched + "/clip-" + std::to_string(row.one_process) + ".txt";
    write(path, "the clip");
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    std::vector<std::unique_ptr<OtherUsersProgram>> readers;
    for (int i = 0; i < 2; ++i) {
      if (readers.empty() || !row.one_process) readers.push_back(std::make_unique<OtherUsersProgram>(uid, gid, path));
      ASSERT_TRUE(readers.back()->started());
      ASSERT_TRUE(readers.back()->run({.op = OtherUsersProgram::Op::Open, .fd = i, .flags = O_RDONLY}));
      EXPECT_EQ(native->writers(path), platform::Writers::Open);  // each open counted on its own
    }
    for (int i = 0; i < 2; ++i) pass_after(engine::kSettleTime + 1s);
    EXPECT_TRUE(fs::exists(path)) << "filed while it was read";
    EXPECT_EQ(waiting_reason(path), kStillOpen);
    // They read for a while, as a player or a `tail -f` does, not for a glance.
    std::this_thread::sleep_for(platform::InotifyWatcher::kBriefUse + 100ms);

    ASSERT_TRUE(reader.hold(watched));
    if (row.one_process) {
      readers[0]->exit();
    } else {
      for (const auto& program : readers) ::kill(program->pid(), SIGKILL);
      for (const auto& program : readers) program->wait();
    }
    reader.release();
    ASSERT_TRUE(filed_within(path, engine::kSettleTime + 1s)) << "still held after its readers closed it";
    EXPECT_EQ(support::read_file(dest + "/" + fs::path(path).filename().string()), "the clip");
  };
  for (const Row& row : rows) run(row);
}

// What other users' programs do to a file they are not done with, step by step, the way each of
// them does it: between the steps the file is left alone for longer than the settling time, and
// it stays where it is, a preview saying why. Once the program has closed it, it is filed, whole,
// within the settling time.
TEST_F(AnotherUsersFiles, ProgramsThatAreNotDoneKeepTheFileUntilTheyCloseIt) {
  using Op = OtherUsersProgram::Op;
  using Command = OtherUsersProgram::Command;
  auto open = [](int fd, int flags) { return Command{.op = Op::Open, .fd = fd, .flags = flags}; };
  auto write_n = [](int fd, off_t size) { return Command{.op = Op::Write, .fd = fd, .size = size}; };
  auto write_at = [](int fd, off_t offset, off_t size) {
    return Command{.op = Op::WriteAt, .fd = fd, .offset = offset, .size = size};
  };
  auto close = [](int fd) { return Command{.op = Op::Close, .fd = fd}; };
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL;
  constexpr off_t kMiB = 1024 * 1024;
  struct Phase {
    std::vector<Command> commands;
    const char* waits;  // why it waits after them; none once the program is done
  };
  struct Row {
    const char* program;
    std::vector<Phase> phases;
  };
  const std::vector<Row> rows = {
      {"an upload that created its file and stalls, read by another program meanwhile",
       {{{open(0, kCreate)}, kStillWritten},
        {{open(1, O_RDONLY), close(1)}, kStillWritten},
        {{write_n(0, 3 * kMiB)}, kStillWritten},
        {{close(0)}, nullptr}}},
      {"a download resumed into its partial file",
       {{{open(0, kCreate), write_n(0, kMiB), close(0), open(0, O_WRONLY | O_APPEND)}, kStillOpen},
        {{write_n(0, kMiB)}, kStillWritten},
        {{close(0)}, nullptr}}},
      {"rsync --inplace: the file read as its basis and written where it differs",
       {{{open(0, kCreate), write_n(0, 2 * kMiB), close(0), open(1, O_RDONLY), open(2, O_WRONLY | O_CREAT)},
         kStillOpen},
        {{write_at(2, kMiB, 64 * 1024)}, kStillWritten},
        {{close(1), close(2)}, nullptr}}},
      {"dd through pv, in bursts",
       {{{open(0, O_WRONLY | O_CREAT | O_TRUNC), write_n(0, 64 * 1024)}, kStillWritten},
        {{write_n(0, 64 * 1024)}, kStillWritten},
        {{close(0)}, nullptr}}},
      {"a log locked by flock(1), appended to by its command",
       {{{open(1, kCreate), write_n(1, 100), close(1), open(0, O_RDONLY), Command{.op = Op::Lock, .fd = 0}},
         kStillOpen},
        {{open(1, O_WRONLY | O_APPEND), write_n(1, 100), close(1)}, kStillOpen},
        {{open(1, O_WRONLY | O_APPEND), write_n(1, 100), close(1)}, kStillOpen},
        {{close(0)}, nullptr}}},
      {"a log its shell holds open for appending",
       {{{open(0, kCreate), write_n(0, 100), close(0), open(0, O_WRONLY | O_APPEND)}, kStillOpen},
        {{write_n(0, 100)}, kStillWritten},
        {{write_n(0, 100)}, kStillWritten},
        {{close(0)}, nullptr}}},
      {"a torrent daemon: preallocated, a piece written, then written through a mapping",
       {{{open(0, O_RDWR | O_CREAT | O_EXCL), Command{.op = Op::Truncate, .fd = 0, .size = 4 * kMiB}}, kStillWritten},
        {{write_at(0, 2 * kMiB, 256 * 1024)}, kStillWritten},
        // Its descriptor cache lets the file go and takes it again.
        {{close(0), open(0, O_RDWR)}, kStillOpen},
        {{Command{.op = Op::WriteMapped, .fd = 0, .size = 256 * 1024}}, kStillOpen},
        {{close(0)}, nullptr}}},
  };
  // A row that fails returns from here, and the next row runs all the same.
  auto run = [&](std::size_t i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.program);
    const std::string path = watched + "/file-" + std::to_string(i) + ".txt";
    OtherUsersProgram program(uid, gid, path);
    ASSERT_TRUE(program.started());
    for (std::size_t p = 0; p < row.phases.size(); ++p) {
      const Phase& phase = row.phases[p];
      SCOPED_TRACE("after step " + std::to_string(p + 1));
      if (phase.waits == nullptr) reader.forget();  // what the last close brings is told from here
      for (const Command& command : phase.commands) ASSERT_TRUE(program.run(command));
      if (phase.waits == nullptr) break;
      pass_after(engine::kSettleTime + 1s);  // a new version settles from here
      pass_after(engine::kSettleTime + 1s);
      ASSERT_TRUE(fs::exists(path)) << "filed while its program still works on it";
      EXPECT_EQ(waiting_reason(path), phase.waits);
    }
    const std::string last = support::read_file(path);
    ASSERT_TRUE(filed_within(path, engine::kSettleTime + 1s)) << "still held after its program closed it";
    EXPECT_EQ(support::read_file(dest + "/" + fs::path(path).filename().string()), last);
    EXPECT_EQ(program.exit(), 0);
  };
  for (std::size_t i = 0; i < rows.size(); ++i) run(i);
  for (const auto& entry : activity()) EXPECT_EQ(entry.outcome, files::Outcome::Success) << entry.source;
}

}  // namespace
