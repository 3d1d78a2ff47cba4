// Writers the worker must not race: one that reopens the file while a move removes it, and those
// of another user, whose files this process cannot lease.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/preview.hpp"
#include "engine/worker.hpp"
#include "engine_fixture.hpp"
#include "platform/fd.hpp"
#include "platform/lease.hpp"
#include "platform/watcher.hpp"
#include "support/lease_capability.hpp"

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
  // A worker driven by the test, on the native watcher, which the test may ask too.
  void start_worker(const model::Config& config) {
    open_state({.clock = nullptr, .watcher = [this](platform::WatchCallback callback) {
                  auto made = platform::native_watcher(std::move(callback));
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

// A watcher that knows of no opener until the file has been admitted: then, as if a writer had
// opened it in between, it answers that one holds the file.
class OpenedAfterAdmission final : public platform::Watcher {
 public:
  model::Status watch(const std::string&, bool) override { return {}; }
  model::Status unwatch(const std::string&) override { return {}; }
  std::size_t directory_count() const override { return 0; }
  // Admission asks before and after its lease probe; the next question is the one before acting.
  platform::Writers writers(const std::string&) override {
    return ++asked > 2 ? platform::Writers::Present : platform::Writers::Unknown;
  }
  int asked = 0;
};

// Another user's file that a process opens between admission and the action is not acted on:
// the watcher is asked again right before the action, and the run stops there.
TEST_F(WritersTest, AnotherUsersFileOpenedRightBeforeTheActionIsLeftWhereItIs) {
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
                auto made = std::make_unique<OpenedAfterAdmission>();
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
  EXPECT_EQ(entries[0].message, "0 actions completed; 1 remain. Source is still open for writing: " + path +
                                    ". No further action was taken.");
}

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

}  // namespace
