#include "platform/inotify_watcher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/lease.hpp"
#include "support/held_callback.hpp"
#include "support/print_writers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the callback saw, for a test thread to wait on.
class Recorder {
 public:
  platform::WatchCallback callback() {
    return [this](const model::Result<platform::WatchEvent>& delivery) {
      std::lock_guard hold(mutex_);
      if (delivery && delivery->root_lost) {
        lost_.push_back(delivery->path);
      } else if (delivery) {
        paths_.push_back(delivery->path);
      } else {
        errors_.push_back(delivery.error().chain());
      }
      changed_.notify_all();
    };
  }

  // Waits up to two seconds for an event whose path is `path`.
  bool wait_for(const std::string& path) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, 2s, [&] {
      for (const auto& p : paths_) {
        if (p == path) return true;
      }
      return false;
    });
  }
  bool wait_for_error() {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, 5s, [&] { return !errors_.empty(); });
  }
  bool saw(const std::string& path) {
    std::lock_guard hold(mutex_);
    for (const auto& p : paths_) {
      if (p == path) return true;
    }
    return false;
  }
  std::vector<std::string> errors() {
    std::lock_guard hold(mutex_);
    return errors_;
  }
  // Waits up to two seconds for `count` lost roots and returns those reported.
  std::vector<std::string> wait_for_lost(size_t count) {
    std::unique_lock hold(mutex_);
    changed_.wait_for(hold, 2s, [&] { return lost_.size() >= count; });
    return lost_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> paths_;
  std::vector<std::string> errors_;
  std::vector<std::string> lost_;
};

class InotifyWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorrel-watch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = fs::canonical(pattern).string();
    auto watcher = platform::InotifyWatcher::create(recorder_.callback());
    if (!watcher) GTEST_SKIP() << "inotify is unavailable: " << watcher.error().chain();
    watcher_ = std::move(*watcher);
  }
  void TearDown() override {
    watcher_.reset();
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  static void touch(const std::string& file) { std::ofstream(file) << "x"; }

  // Polls a condition with a bound, for the watcher's own reaction to events.
  template <class F>
  static bool eventually(F condition) {
    for (auto deadline = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < deadline;) {
      if (condition()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return condition();
  }

  std::string root_;
  Recorder recorder_;
  std::unique_ptr<platform::InotifyWatcher> watcher_;
};

TEST_F(InotifyWatcherTest, RecursiveWatchFollowsNewAndRemovedSubdirectories) {
  fs::create_directories(path("old/inner"));
  ASSERT_TRUE(watcher_->watch(root_, true));
  EXPECT_EQ(watcher_->directory_count(), 3u);

  touch(path("old/inner/a.txt"));
  EXPECT_TRUE(recorder_.wait_for(path("old/inner/a.txt")));

  // A directory made after the watch began, and one nested inside it at once.
  fs::create_directories(path("new/deeper"));
  ASSERT_TRUE(eventually([&] { return watcher_->directory_count() == 5; })) << watcher_->directory_count();
  touch(path("new/deeper/b.txt"));
  EXPECT_TRUE(recorder_.wait_for(path("new/deeper/b.txt")));

  // Moved in from outside the tree: watched under its new name.
  std::string outside = root_ + "-outside";
  fs::create_directories(outside + "/sub");
  fs::rename(outside, path("moved"));
  ASSERT_TRUE(eventually([&] { return watcher_->directory_count() == 7; })) << watcher_->directory_count();
  touch(path("moved/sub/c.txt"));
  EXPECT_TRUE(recorder_.wait_for(path("moved/sub/c.txt")));

  // Removed and moved out: dropped.
  fs::remove_all(path("old"));
  EXPECT_TRUE(eventually([&] { return watcher_->directory_count() == 5; })) << watcher_->directory_count();
  fs::rename(path("moved"), outside);
  EXPECT_TRUE(eventually([&] { return watcher_->directory_count() == 3; })) << watcher_->directory_count();
  fs::remove_all(outside);
  EXPECT_TRUE(recorder_.errors().empty());
}

TEST_F(InotifyWatcherTest, PlainWatchSeesOnlyDirectEntries) {
  fs::create_directories(path("sub"));
  ASSERT_TRUE(watcher_->watch(root_, false));
  EXPECT_EQ(watcher_->directory_count(), 1u);
  touch(path("sub/deep.txt"));
  touch(path("top.txt"));
  EXPECT_TRUE(recorder_.wait_for(path("top.txt")));
  EXPECT_FALSE(recorder_.saw(path("sub/deep.txt")));
  fs::create_directories(path("later"));
  EXPECT_TRUE(recorder_.wait_for(path("later")));
  EXPECT_EQ(watcher_->directory_count(), 1u);
}

TEST_F(InotifyWatcherTest, LeavesOutHiddenDirectoriesAndStopsAtTheScanDepth) {
  fs::create_directories(path(".git/objects"));
  std::string chain = root_;
  for (int i = 0; i < platform::InotifyWatcher::kMaxDepth + 5; ++i) chain += "/d";
  fs::create_directories(chain);
  ASSERT_TRUE(watcher_->watch(root_, true));
  // The root and the chain's directories at levels 1 to 63.
  EXPECT_EQ(watcher_->directory_count(), 1u + platform::InotifyWatcher::kMaxDepth);
}

TEST_F(InotifyWatcherTest, UnwatchStopsNotificationAndSharedRootsKeepTheirWatches) {
  fs::create_directories(path("inner"));
  ASSERT_TRUE(watcher_->watch(root_, true));
  ASSERT_TRUE(watcher_->watch(path("inner"), false));
  EXPECT_EQ(watcher_->directory_count(), 2u);  // the kernel's watch on inner is shared

  ASSERT_TRUE(watcher_->unwatch(root_));
  EXPECT_EQ(watcher_->directory_count(), 1u);
  touch(path("top.txt"));
  touch(path("inner/kept.txt"));
  EXPECT_TRUE(recorder_.wait_for(path("inner/kept.txt")));
  EXPECT_FALSE(recorder_.saw(path("top.txt")));

  ASSERT_TRUE(watcher_->unwatch(path("inner")));
  EXPECT_EQ(watcher_->directory_count(), 0u);
  auto again = watcher_->unwatch(root_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().chain(), "The directory is not watched.");
}

TEST_F(InotifyWatcherTest, WatchErrorsCarryTheSystemTextAndLeaveNothingWatched) {
  auto missing = watcher_->watch(path("missing"), true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "Cannot watch " + path("missing") + ": No such file or directory");

  touch(path("file"));
  auto file = watcher_->watch(path("file"), false);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().chain(), "Cannot watch " + path("file") + ": Not a directory");
}

TEST_F(InotifyWatcherTest, AnUnreadableSubdirectoryFailsTheWholeWatch) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission checks do not apply to root";
  fs::create_directories(path("tree/locked/inside"));
  fs::permissions(path("tree/locked"), fs::perms::none);
  auto locked = watcher_->watch(path("tree"), true);
  fs::permissions(path("tree/locked"), fs::perms::owner_all);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().chain(), "Cannot watch " + path("tree/locked") + ": Permission denied");
  EXPECT_EQ(watcher_->directory_count(), 0u);
}

// inotify follows a directory, not its path: a root moved aside or deleted is reported once as
// lost and dropped, and watching the path again watches the directory that stands there now.
TEST_F(InotifyWatcherTest, ARootThatLeavesItsPathIsReportedLostOnce) {
  const std::string moved = path("moved");
  const std::string deleted = path("deleted");
  fs::create_directories(moved + "/sub");
  fs::create_directories(deleted);
  ASSERT_TRUE(watcher_->watch(moved, true));
  ASSERT_TRUE(watcher_->watch(deleted, false));
  EXPECT_EQ(watcher_->directory_count(), 3u);

  fs::rename(moved, path("aside"));
  fs::create_directories(moved);  // a new directory at the old path
  fs::remove(deleted);
  auto lost = recorder_.wait_for_lost(2);
  std::ranges::sort(lost);
  EXPECT_EQ(lost, (std::vector<std::string>{deleted, moved}));
  EXPECT_TRUE(eventually([&] { return watcher_->directory_count() == 0; })) << watcher_->directory_count();
  auto again = watcher_->unwatch(moved);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().chain(), "The directory is not watched.");

  ASSERT_TRUE(watcher_->watch(moved, true));
  touch(path("aside/sub/old.txt"));
  touch(moved + "/new.txt");
  EXPECT_TRUE(recorder_.wait_for(moved + "/new.txt"));
  EXPECT_FALSE(recorder_.saw(path("aside/sub/old.txt")));
  EXPECT_EQ(recorder_.wait_for_lost(3).size(), 2u);  // no second report of either root
  EXPECT_TRUE(recorder_.errors().empty());
}

// Any process's writes show, whoever owns the file: a file modified and not closed for writing
// since is still being written, under whatever name it has now.
TEST_F(InotifyWatcherTest, TellsAFileModifiedAndNotClosedForWritingSince) {
  using platform::Writers;
  const std::string early = path("early.log");
  touch(early);
  // Opened before the watch began: nothing can tell until it writes.
  int fd = ::open(early.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(watcher_->watch(root_, false));
  EXPECT_EQ(watcher_->writers(early), Writers::Unknown);
  ASSERT_EQ(::write(fd, "a", 1), 1);
  EXPECT_TRUE(eventually([&] { return watcher_->writers(early) == Writers::Present; }));

  // A reader's close is no writer's close.
  touch(path("other"));
  std::ifstream(early).get();
  ASSERT_TRUE(recorder_.wait_for(path("other")));
  EXPECT_EQ(watcher_->writers(early), Writers::Present);

  ASSERT_EQ(::rename(early.c_str(), path("moved.log").c_str()), 0);
  EXPECT_TRUE(eventually([&] { return watcher_->writers(path("moved.log")) == Writers::Present; }));
  EXPECT_EQ(watcher_->writers(early), Writers::Unknown);
  ::close(fd);
  EXPECT_TRUE(eventually([&] { return watcher_->writers(path("moved.log")) == Writers::Unknown; }));

  // A file removed while written leaves nothing behind for a new file under its name.
  fd = ::open(path("gone").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "a", 1), 1);
  EXPECT_TRUE(eventually([&] { return watcher_->writers(path("gone")) == Writers::Present; }));
  ASSERT_EQ(::unlink(path("gone").c_str()), 0);
  touch(path("gone"));
  EXPECT_TRUE(eventually([&] { return watcher_->writers(path("gone")) == Writers::Unknown; }));
  ::close(fd);
  EXPECT_EQ(watcher_->writers(path("elsewhere/file")), Writers::Unknown);
}

// Any process's opens show too: a file opened and not closed since is still being worked on,
// whoever opened it; one created and not closed for writing since has a writer. Each row acts on
// its own file of the watched folder; the descriptors are this process's, which the kernel reports
// as it reports any other's.
TEST_F(InotifyWatcherTest, TellsAFileOpenedAndNotClosedSince) {
  using platform::Writers;
  struct Row {
    const char* what;
    std::function<std::vector<int>(const std::string& file)> act;  // the descriptors it leaves open
    Writers while_open;
  };
  auto open_as = [](const std::string& file, int flags) { return ::open(file.c_str(), flags | O_CLOEXEC, 0644); };
  const std::vector<Row> rows = {
      {"created and nothing written yet",
       [&](const std::string& file) { return std::vector<int>{open_as(file, O_WRONLY | O_CREAT | O_EXCL)}; },
       Writers::Present},
      {"opened for reading and held",
       [&](const std::string& file) {
         touch(file);
         return std::vector<int>{open_as(file, O_RDONLY)};
       },
       Writers::Open},
      {"opened for writing and nothing written yet",
       [&](const std::string& file) {
         touch(file);
         return std::vector<int>{open_as(file, O_WRONLY | O_APPEND)};
       },
       Writers::Open},
      {"opened twice, one closed again",
       [&](const std::string& file) {
         touch(file);
         const int first = open_as(file, O_WRONLY);
         (void)watcher_->writers(file);  // read in between, so that the two opens are not merged
         const int second = open_as(file, O_WRONLY);
         (void)watcher_->writers(file);
         ::close(second);
         return std::vector<int>{first};
       },
       Writers::Open},
      {"held open under its new name",
       [&](const std::string& file) {
         const int fd = open_as(file + ".old", O_WRONLY | O_CREAT | O_EXCL);
         (void)!::rename((file + ".old").c_str(), file.c_str());
         return std::vector<int>{fd};
       },
       Writers::Present},
      {"read by a lease probe",
       [&](const std::string& file) {
         touch(file);
         (void)platform::writers(file);
         return std::vector<int>{};
       },
       Writers::Unknown},
      {"made by a link, never opened",
       [&](const std::string& file) {
         touch(file + ".first");
         (void)!::link((file + ".first").c_str(), file.c_str());
         return std::vector<int>{};
       },
       Writers::Unknown},
  };
  ASSERT_TRUE(watcher_->watch(root_, false));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.what);
    const std::string file = path("file" + std::to_string(i));
    std::vector<int> open = row.act(file);
    for (int fd : open) ASSERT_GE(fd, 0);
    EXPECT_EQ(watcher_->writers(file), row.while_open);
    for (int fd : open) ::close(fd);
    EXPECT_EQ(watcher_->writers(file), Writers::Unknown) << "still held after its last close";
  }

  // Opened before the watch began: nothing can tell, and its close counts for no later open.
  const std::string early = path("early");
  touch(early);
  const int before = ::open(early.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(before, 0);
  ASSERT_TRUE(watcher_->unwatch(root_));
  ASSERT_TRUE(watcher_->watch(root_, false));
  EXPECT_EQ(watcher_->writers(early), Writers::Unknown);
  ::close(before);
  const int after = ::open(early.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(after, 0);
  EXPECT_EQ(watcher_->writers(early), Writers::Open);
  ::close(after);
  EXPECT_EQ(watcher_->writers(early), Writers::Unknown);
}

// Reads of files wake no one, this process's own probes and scans among them: only the release of
// a file reported as held is news.
TEST_F(InotifyWatcherTest, OpensAndClosesWithoutWritingAreDeliveredOnlyWhenTheyReleaseAHeldFile) {
  const std::string read = path("read");
  const std::string held = path("held");
  touch(read);
  touch(held);
  ASSERT_TRUE(watcher_->watch(root_, false));
  (void)platform::writers(read);
  std::ifstream(read).get();
  const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(watcher_->writers(held), platform::Writers::Open);
  touch(path("marker"));
  ASSERT_TRUE(recorder_.wait_for(path("marker")));
  EXPECT_FALSE(recorder_.saw(read));
  EXPECT_FALSE(recorder_.saw(root_));
  EXPECT_FALSE(recorder_.saw(held));
  ::close(fd);
  EXPECT_TRUE(recorder_.wait_for(held));
}

// Two opens or two closes of one file that come together reach inotify as one event. Whatever
// was merged, an open count never holds a file for good (a doubtful one not past the quiet time),
// and nothing ends the hold on a file written and not closed for writing since. Each row is a sequence on its own file,
// with this process's descriptors; while the reader is held, nothing reads the queue, so what comes then is merged for
// certain. Then, once every file was quiet for the watcher's quiet time, the rest.
TEST_F(InotifyWatcherTest, EventsTheKernelMergedNeitherHoldAFileForGoodNorReleaseItsWriter) {
  using platform::Writers;
  enum class Do { Create, CreateReadOnly, OpenRead, OpenWrite, Write, Close, Pause, Hold, Release, Expect, Quiet };
  struct Step {
    Do what;
    int fd = 0;  // the row's descriptor, by the order it was opened in
    Writers answer = Writers::Unknown;
  };
  struct Row {
    const char* what;
    std::vector<Step> steps;
  };
  const Step create{Do::Create}, create_read_only{Do::CreateReadOnly}, open_read{Do::OpenRead},
      open_write{Do::OpenWrite}, pause{Do::Pause}, hold{Do::Hold}, release{Do::Release}, quiet{Do::Quiet};
  auto write_to = [](int fd) { return Step{Do::Write, fd}; };
  auto close_fd = [](int fd) { return Step{Do::Close, fd}; };
  auto expect = [](Writers answer) { return Step{Do::Expect, 0, answer}; };
  const std::vector<Row> rows = {
      {"two readers closed together",
       {open_read, open_read, expect(Writers::Open), pause, hold, close_fd(0), close_fd(1), release,
        expect(Writers::Unknown)}},
      {"a glance at a file held open",
       {open_read, open_read, close_fd(1), expect(Writers::Open), quiet, expect(Writers::Unknown)}},
      {"two writers closed together",
       {open_write, write_to(0), open_write, write_to(1), hold, close_fd(0), close_fd(1), release,
        expect(Writers::Open), quiet, expect(Writers::Unknown)}},
      {"readers closed together while a writer works, then the writer",
       {create, write_to(0), open_read, open_read, hold, close_fd(1), close_fd(2), release, expect(Writers::Present),
        close_fd(0), expect(Writers::Open), quiet, expect(Writers::Unknown)}},
      {"a writer's open merged with a reader's, the reader closed",
       {hold, open_write, open_read, release, write_to(0), close_fd(1), expect(Writers::Present), close_fd(0),
        expect(Writers::Unknown)}},
      {"an upload that created its file and was read meanwhile",
       {create, open_read, close_fd(1), expect(Writers::Present), quiet, expect(Writers::Present), close_fd(0),
        expect(Writers::Unknown)}},
      {"a lock holder's file appended to",
       {open_read, open_write, write_to(1), close_fd(1), expect(Writers::Open), open_write, write_to(2), close_fd(2),
        expect(Writers::Open), quiet, expect(Writers::Unknown)}},
      {"made read-only by its creator, read meanwhile",
       {create_read_only, open_read, close_fd(1), close_fd(0), expect(Writers::Present), quiet,
        expect(Writers::Unknown)}},
  };
  constexpr auto kQuiet = 3s;
  support::HeldCallback reader;
  auto made = platform::InotifyWatcher::create(reader.wrap(), kQuiet);
  ASSERT_TRUE(made);
  const std::unique_ptr<platform::InotifyWatcher> watcher = std::move(*made);
  ASSERT_TRUE(watcher->watch(root_, false));

  std::vector<std::vector<int>> fds(rows.size());
  std::vector<std::size_t> next(rows.size(), 0);
  // Runs a row's steps from where it stopped up to its next quiet (or its end).
  auto run = [&](std::size_t i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.what);
    const std::string file = path("file" + std::to_string(i));
    while (next[i] < row.steps.size()) {
      const Step& step = row.steps[next[i]++];
      switch (step.what) {
        case Do::Create:
        case Do::CreateReadOnly:
          fds[i].push_back(::open(
              file.c_str(), (step.what == Do::Create ? O_WRONLY : O_RDONLY) | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
          ASSERT_GE(fds[i].back(), 0);
          break;
        case Do::OpenRead:
        case Do::OpenWrite:
          if (!fs::exists(file)) touch(file);
          fds[i].push_back(::open(file.c_str(), (step.what == Do::OpenRead ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
          ASSERT_GE(fds[i].back(), 0);
          break;
        case Do::Write:
          ASSERT_EQ(::write(fds[i][step.fd], "x", 1), 1);
          break;
        case Do::Close:
          ::close(std::exchange(fds[i][step.fd], -1));
          break;
        case Do::Pause:  // longer than a glance
          std::this_thread::sleep_for(platform::InotifyWatcher::kBriefUse + 100ms);
          break;
        case Do::Hold:
          ASSERT_TRUE(reader.hold(root_));
          break;
        case Do::Release:
          reader.release();
          break;
        case Do::Expect:
          EXPECT_EQ(watcher->writers(file), step.answer) << "at step " << next[i];
          break;
        case Do::Quiet:
          return;
      }
      // Each step's events are read on their own, unless the reader is held.
      if (!reader.holding()) (void)watcher->writers(file);
    }
  };
  for (std::size_t i = 0; i < rows.size(); ++i) run(i);
  std::this_thread::sleep_for(kQuiet + 200ms);
  for (std::size_t i = 0; i < rows.size(); ++i) run(i);
  reader.release();
  for (const auto& row : fds) {
    for (int fd : row) {
      if (fd >= 0) ::close(fd);
    }
  }
}

TEST_F(InotifyWatcherTest, StoppingReturnsPromptly) {
  ASSERT_TRUE(watcher_->watch(root_, true));
  auto begin = std::chrono::steady_clock::now();
  watcher_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
}

TEST_F(InotifyWatcherTest, QueueOverflowReachesTheCallbackAsAnError) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  if (!(limit_file >> limit) || limit <= 0 || limit > 200000) GTEST_SKIP() << "unknown inotify queue limit";

  // Hold the reader inside its first callback so that the kernel queue fills up behind it.
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool open = false;
  std::atomic<bool> entered{false};
  Recorder errors;
  auto record = errors.callback();
  auto blocking = platform::InotifyWatcher::create([&](const model::Result<platform::WatchEvent>& delivery) {
    entered = true;
    std::unique_lock hold(gate_mutex);
    gate.wait(hold, [&] { return open; });
    record(delivery);
  });
  ASSERT_TRUE(blocking);
  ASSERT_TRUE((*blocking)->watch(root_, false));
  touch(path("first"));
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  // Written before the overflow, and still open: its close might be among the lost events, so
  // what was known of it goes, and the settling time decides again.
  std::ofstream held(path("held"));
  held << "x" << std::flush;
  for (long i = 0; i < limit / 2 + 10; ++i) {
    std::string name = path("f" + std::to_string(i % 50));
    touch(name);  // at least two events each: create or modify, and close
  }
  {
    std::lock_guard hold(gate_mutex);
    open = true;
  }
  gate.notify_all();
  ASSERT_TRUE(errors.wait_for_error());
  EXPECT_EQ(errors.errors().front(),
            "The file-system event queue overflowed; changes are found by rescanning (raise the "
            "fs.inotify.max_queued_events setting to avoid this)");
  EXPECT_EQ((*blocking)->writers(path("held")), platform::Writers::Unknown);
  held << "y" << std::flush;  // known again from its next write on
  EXPECT_TRUE(eventually([&] { return (*blocking)->writers(path("held")) == platform::Writers::Present; }));
}

}  // namespace
