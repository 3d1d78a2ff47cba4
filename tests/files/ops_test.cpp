#include "files/ops.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/execute.hpp"
#include "files/fingerprint.hpp"
#include "files/journal.hpp"
#include "platform/fd.hpp"
#include "platform/tempfile.hpp"
#include "platform/xattr.hpp"
#include "support/append_only.hpp"
#include "support/bind_mount.hpp"
#include "support/data_home.hpp"
#include "support/plans.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using support::chain;
using support::listing;
using support::read_file;
using support::step;
using support::set_mtime;
using support::write_file;

// Several chunks and a partial last one.
std::string big_content() {
  std::string data;
  for (int i = 0; data.size() < 3 * 128 * 1024 + 1000; ++i) data += std::to_string(i) + ',';
  return data;
}

class Ops : public ::testing::Test {
 protected:
  support::TempDir dir;
  std::atomic<bool> cancel{false};
};

TEST_F(Ops, CopyCarriesDataModeTimeAndUserAttributes) {
  fs::create_directory(dir / "out");
  const std::string src = dir / "report.pdf";
  const std::string data = big_content();
  write_file(src, data);
  ASSERT_EQ(::chmod(src.c_str(), 0640), 0);
  set_mtime(src, 1'700'000'000, 123'456'789);
  const bool xattrs = bool(platform::set_xattr(src, "user.xdg.tags", "red"));
  const auto before = support::fingerprint_of(src);

  ASSERT_EQ(chain(files::copy_noclobber(src, dir / "out/report.pdf", before, cancel)), "success");

  EXPECT_EQ(read_file(dir / "out/report.pdf"), data);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out/report.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'700'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123'456'789);
  if (xattrs) {
    EXPECT_EQ(platform::get_xattr(dir / "out/report.pdf", "user.xdg.tags").value_or("?"), "red");
  } else {
    std::cout << "user extended attributes are refused here; their copy was not checked\n";
  }
  EXPECT_EQ(support::fingerprint_of(src), before) << "the source was only read";
  EXPECT_EQ(listing(dir / "out"), std::vector<std::string>{"report.pdf"});
}

// A user attribute needs write permission to be set, so a read-only source must still copy with its
// attributes. Root passes permission checks, so the copy runs as an unprivileged user where possible.
TEST_F(Ops, ReadOnlySourceCopiesWithItsAttributes) {
  const std::string src = dir / "signed.pdf";
  write_file(src, "data");
  if (!platform::set_xattr(src, "user.origin", "mail")) GTEST_SKIP() << "user extended attributes are refused here";
  ASSERT_EQ(::chmod(src.c_str(), 0444), 0);
  constexpr uid_t kNobody = 65534;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(src.c_str(), kNobody, kNobody), 0);
  }
  const auto before = support::fingerprint_of(src);
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) std::_Exit(2);
        auto copied = files::copy_noclobber(src, dir / "copy.pdf", before, cancel);
        if (!copied) std::cerr << copied.error().chain() << "\n";
        std::_Exit(copied ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(platform::get_xattr(dir / "copy.pdf", "user.origin").value_or("?"), "mail");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "copy.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST_F(Ops, CopyNeverReplacesATakenName) {
  const std::string src = dir / "a.txt";
  write_file(src, "new");
  write_file(dir / "b.txt", "existing");
  auto result = files::copy_noclobber(src, dir / "b.txt", support::fingerprint_of(src), cancel);
  EXPECT_EQ(chain(result), "Cannot publish " + (dir / "b.txt") + "; existing files are never overwritten: File exists");
  EXPECT_EQ(read_file(dir / "b.txt"), "existing");
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(Ops, CancelledCopyLeavesNothingBehind) {
  fs::create_directory(dir / "out");
  const std::string src = dir / "big.bin";
  write_file(src, big_content());
  cancel = true;
  auto result = files::copy_noclobber(src, dir / "out/big.bin", support::fingerprint_of(src), cancel);
  EXPECT_EQ(chain(result), "Operation cancelled; the source was preserved.");
  EXPECT_TRUE(listing(dir / "out").empty());
  EXPECT_EQ(read_file(src), big_content());
}

// Copies a large file into `out` in a child process and kills it with SIGKILL while its temporary
// file is open there. Returns false when the child finished before it could be caught.
bool copy_killed_midway(const std::string& src, const std::string& out) {
  const files::Fingerprint expected = support::fingerprint_of(src);
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return false;
  }
  if (child == 0) {
    std::atomic<bool> never{false};
    ::_exit(files::copy_noclobber(src, out + "/big.bin", expected, never) ? 0 : 1);
  }
  // The child's descriptors name the temporary file, named or not, once it is created in `out`.
  const std::string fds = "/proc/" + std::to_string(child) + "/fd";
  bool caught = false;
  while (!caught) {
    std::error_code ec;
    fs::directory_iterator it(fds, ec);
    if (ec) break;  // the child is gone
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const auto target = fs::read_symlink(it->path(), ec);
      if (!ec && target.string().starts_with(out + "/")) caught = true;
    }
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return caught && WIFSIGNALED(status);
}

// A copy cut short by a crash leaves no hidden temporary file: the file has no name until it is
// published. Both on the temporary directory's volume and on a second one (a tmpfs).
TEST_F(Ops, ACopyKilledMidwayLeavesNothingInTheDestination) {
  std::vector<std::string> places = {dir.path()};
  std::optional<support::TempDir> there;
  if (auto volume = support::other_volume()) {
    there.emplace(*volume);
    places.push_back(there->path());
  } else {
    std::cout << "no second volume: /dev/shm is missing or on the temporary directory's device\n";
  }
  const std::string src = dir / "big.src";
  {
    // Real data, not holes: a copy keeps holes, and would finish before it could be caught.
    platform::UniqueFd fd(::open(src.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 128; ++i) ASSERT_EQ(::write(fd.get(), block.data(), block.size()), ssize_t(block.size()));
  }
  for (const std::string& place : places) {
    SCOPED_TRACE(place);
    const std::string out = place + "/out";
    fs::create_directory(out);
    bool killed = false;
    for (int attempt = 0; attempt < 3 && !killed; ++attempt) killed = copy_killed_midway(src, out);
    if (!killed) {
      std::cout << "the copy into " << out << " finished before it could be killed\n";
      continue;
    }
    EXPECT_TRUE(listing(out).empty()) << listing(out).front();
  }
}

TEST_F(Ops, CopyRefusesAChangedOrMissingSource) {
  const std::string src = dir / "a.txt";
  write_file(src, "v1");
  const auto planned = support::fingerprint_of(src);
  write_file(src, "version 2");
  EXPECT_EQ(chain(files::copy_noclobber(src, dir / "b.txt", planned, cancel)),
            "Source changed since approval: " + src + ". No further action was taken.");
  fs::remove(src);
  EXPECT_EQ(chain(files::copy_noclobber(src, dir / "b.txt", planned, cancel)),
            "Cannot inspect " + src + ": No such file or directory");
  EXPECT_TRUE(listing(dir.path()).empty());
}

TEST_F(Ops, CheckParentRefusesUnusableDirectories) {
  fs::create_directories(dir / "real/sub");
  fs::create_directory_symlink(dir / "real", dir / "link");
  fs::create_directory_symlink(dir / "real/sub", dir / "sublink");
  struct Case {
    std::string destination;
    std::string error;
  };
  const Case cases[] = {
      {dir / "real/sub/x", "success"},
      {"/", "Missing destination directory."},
      {dir / "link/sub/x", "The destination directory changed to a symbolic link."},
      {dir / "sublink/x", "Not a regular directory (links are not allowed): " + (dir / "sublink")},
      {dir / "real/missing/x", "Folder is unavailable: " + (dir / "real/missing") + ": No such file or directory"},
      {dir / "real/sub/\xff/x", "Invalid destination path."},
  };
  for (const Case& c : cases) EXPECT_EQ(chain(files::check_parent(c.destination)), c.error) << c.destination;
}

TEST_F(Ops, MoveWithinAVolumeIsOneRenameAndNeverReplaces) {
  const std::string src = dir / "a.txt";
  write_file(src, "A");
  write_file(dir / "b.txt", "B");
  const auto before = support::fingerprint_of(src);

  bool published = false;
  auto refused = files::move_noclobber(src, dir / "b.txt", before, cancel, published);
  EXPECT_EQ(chain(refused),
            "Cannot move " + src + " to " + (dir / "b.txt") + "; existing files are never overwritten: File exists");
  EXPECT_FALSE(published);
  EXPECT_EQ(read_file(src), "A");
  EXPECT_EQ(read_file(dir / "b.txt"), "B");

  ASSERT_EQ(chain(files::move_noclobber(src, dir / "c.txt", before, cancel, published)), "success");
  EXPECT_TRUE(published);
  EXPECT_FALSE(fs::exists(src));
  // The same inode under its new name: nothing was copied.
  EXPECT_EQ(support::fingerprint_of(dir / "c.txt").file_id, before.file_id);
}

class CrossVolume : public Ops {
 protected:
  void SetUp() override {
    auto volume = support::other_volume();
    if (!volume) GTEST_SKIP() << "no second volume: /dev/shm is missing or on the temporary directory's device";
    there.emplace(*volume);
  }
  std::optional<support::TempDir> there;
};

TEST_F(CrossVolume, CopiesThenRemovesTheSource) {
  const std::string src = dir / "photo.jpg";
  write_file(src, big_content());
  ASSERT_EQ(::chmod(src.c_str(), 0604), 0);
  set_mtime(src, 1'600'000'000, 5);
  const std::string dst = *there / "photo.jpg";

  bool published = false;
  ASSERT_EQ(chain(files::move_noclobber(src, dst, support::fingerprint_of(src), cancel, published)), "success");
  EXPECT_TRUE(published);
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(read_file(dst), big_content());
  struct stat st {};
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_mtim.tv_nsec, 5);
  EXPECT_EQ(listing(there->path()), std::vector<std::string>{"photo.jpg"});
}

TEST_F(CrossVolume, SourceThatCannotBeRemovedStaysWithItsCopy) {
  fs::create_directory(dir / "in");
  const std::string src = dir / "in/photo.jpg";
  write_file(src, "data");
  const std::string dst = *there / "photo.jpg";
  support::AppendOnlyDir locked(dir / "in");
  if (!locked.active()) GTEST_SKIP() << "chattr +a is refused here, so removal cannot be made to fail";

  bool published = false;
  auto result = files::move_noclobber(src, dst, support::fingerprint_of(src), cancel, published);
  EXPECT_EQ(chain(result),
            "Destination " + dst + " was preserved, but the source could not be removed: Operation not permitted");
  EXPECT_TRUE(published);
  EXPECT_EQ(read_file(src), "data");
  EXPECT_EQ(read_file(dst), "data");
}

TEST_F(CrossVolume, NeverReplacesOnTheOtherVolume) {
  const std::string src = dir / "a.txt";
  write_file(src, "new");
  const std::string dst = *there / "a.txt";
  write_file(dst, "existing");
  bool published = false;
  auto result = files::move_noclobber(src, dst, support::fingerprint_of(src), cancel, published);
  EXPECT_EQ(chain(result), "Cannot publish " + dst + "; existing files are never overwritten: File exists");
  EXPECT_FALSE(published);
  EXPECT_EQ(read_file(src), "new");
  EXPECT_EQ(read_file(dst), "existing");
  EXPECT_EQ(listing(there->path()), std::vector<std::string>{"a.txt"});
}

// Waits up to two seconds for one inotify event on `fd`; false on timeout.
bool next_event(int fd) {
  for (int i = 0; i < 2000; ++i) {
    alignas(struct inotify_event) char buffer[4096];
    if (::read(fd, buffer, sizeof buffer) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A download still being written: its writer holds it open between chunks. No copy or move may
// start on it, wherever the destination lies.
TEST_F(Ops, NoActionStartsOnASourceStillOpenForWriting) {
  const std::string src = dir / "video.mp4";
  write_file(src, "");
  std::vector<std::string> destinations = {dir / "copy.mp4"};
  std::optional<support::TempDir> there;
  if (auto volume = support::other_volume()) {
    there.emplace(*volume);
    destinations.push_back(*there / "moved.mp4");
  }
  std::atomic<bool> first_written{false}, done{false};
  std::thread writer([&] {
    platform::UniqueFd fd(::open(src.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    (void)!::write(fd.get(), "chunk 1;", 8);
    first_written = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    (void)!::write(fd.get(), "chunk 2;", 8);
  });
  while (!first_written) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto stalled = support::fingerprint_of(src);
  const std::string refused = "Source is still open for writing: " + src + ". No further action was taken.";
  EXPECT_EQ(chain(files::copy_noclobber(src, destinations[0], stalled, cancel)), refused);
  bool published = false;
  EXPECT_EQ(chain(files::move_noclobber(src, destinations.back(), stalled, cancel, published)), refused);
  EXPECT_FALSE(published);
  done = true;
  writer.join();
  for (const std::string& destination : destinations) EXPECT_FALSE(fs::exists(destination)) << destination;
  EXPECT_EQ(read_file(src), "chunk 1;chunk 2;");
}

// A companion that appears after the plan was made (a database opened again beside its file, a
// download resumed): no copy, move or trash starts while it stands beside the source.
TEST_F(Ops, NoActionStartsBesideACompanionThatAppearedAfterPlanning) {
  const std::string src = dir / "app.db";
  write_file(src, "database pages");
  const auto planned = support::fingerprint_of(src);
  ASSERT_TRUE(files::check_companions(src));
  write_file(dir / "app.db-journal", "original pages");
  const std::string refused =
      "Source is not settled: " + (dir / "app.db-journal") + " stands beside it. No further action was taken.";
  EXPECT_EQ(chain(files::copy_noclobber(src, dir / "copy.db", planned, cancel)), refused);
  bool published = false;
  EXPECT_EQ(chain(files::move_noclobber(src, dir / "moved.db", planned, cancel, published)), refused);
  EXPECT_FALSE(published);
  EXPECT_EQ(chain(files::check_companions(src)), refused);
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"app.db", "app.db-journal"}));
  EXPECT_EQ(read_file(src), "database pages");
}

// A writer that appends once the copy has read the whole file. An append that comes before the
// copy's last check refuses the copy; one that comes after it leaves a copy that is exactly the
// version that was read, never more or less. Most rounds show the first case.
TEST_F(Ops, ACopyWhoseSourceGrowsAfterItsEndWasReadIsNotPublished) {
  const std::string src = dir / "log.txt";
  int refused = 0;
  for (int round = 0; round < 20; ++round) {
    const std::string dst = dir / ("copy" + std::to_string(round) + ".txt");
    write_file(src, "first line\n");
    platform::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch);
    ASSERT_GE(::inotify_add_watch(watch.get(), src.c_str(), IN_ACCESS), 0);
    std::thread appender([&] {
      if (!next_event(watch.get())) return;
      platform::UniqueFd fd(::open(src.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
      (void)!::write(fd.get(), "second line\n", 12);
    });
    const std::string text = chain(files::copy_noclobber(src, dst, support::fingerprint_of(src), cancel));
    appender.join();
    if (text == "success") {
      EXPECT_EQ(read_file(dst), "first line\n");
      fs::remove(dst);
      continue;
    }
    ++refused;
    // Seen as a change, or, when the check came while the appender still held the file open, as a
    // writer: either way the copy is refused.
    EXPECT_TRUE(text == "Source changed since approval: " + src + ". No further action was taken." ||
                text == "Source is still open for writing: " + src + ". No further action was taken.")
        << text;
  }
  EXPECT_GT(refused, 0) << "no append came before the copy's last check";
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"log.txt"}) << "no copy or temporary file remains";
}

// A file with 8 KiB of data in 64 MiB keeps its holes in the copy.
TEST_F(Ops, ASparseFileIsCopiedWithItsHoles) {
  constexpr off_t kSize = off_t{64} << 20;
  constexpr off_t kData = off_t{32} << 20;
  const std::string src = dir / "disk.img";
  const std::string data(8192, 'd');
  {
    platform::UniqueFd fd(::open(src.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::pwrite(fd.get(), data.data(), data.size(), kData), ssize_t(data.size()));
    ASSERT_EQ(::ftruncate(fd.get(), kSize), 0);
  }
  ASSERT_EQ(chain(files::copy_noclobber(src, dir / "copy.img", support::fingerprint_of(src), cancel)), "success");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "copy.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kSize);
  EXPECT_LT(st.st_blocks * 512, off_t{1} << 20) << "the holes were written out as zeros";
  platform::UniqueFd fd(::open((dir / "copy.img").c_str(), O_RDONLY | O_CLOEXEC));
  std::string back(data.size() + 2, '?');
  ASSERT_EQ(::pread(fd.get(), back.data(), back.size(), kData - 1), ssize_t(back.size()));
  EXPECT_EQ(back, '\0' + data + '\0');
}

// A browser marks every download with a user attribute; a volume that keeps none still takes the
// copy, without it. An attribute the destination refuses for another reason fails the copy, named.
TEST_F(Ops, AttributesAVolumeCannotHoldAreLeftBehindOthersFailByName) {
  const std::string src = dir / "setup.iso";
  write_file(src, "data");
  if (!platform::set_xattr(src, "user.xdg.origin.url", "https://example.org/"))
    GTEST_SKIP() << "user extended attributes are refused here";
  fs::create_directory(dir / "stick");
  support::VolumeMount ramfs("ramfs", dir / "stick");  // keeps no extended attributes at all
  if (!ramfs.active()) GTEST_SKIP() << ramfs.why();
  ASSERT_EQ(chain(files::copy_noclobber(src, dir / "stick/setup.iso", support::fingerprint_of(src), cancel)),
            "success");
  EXPECT_EQ(read_file(dir / "stick/setup.iso"), "data");

  // A value larger than the destination's file system holds for one file.
  fs::create_directory(dir / "big");
  support::VolumeMount tmpfs("tmpfs", dir / "big");
  if (!tmpfs.active()) GTEST_SKIP() << tmpfs.why();
  const std::string big_src = dir / "big/tagged.bin";
  write_file(big_src, "data");
  const std::string value(60000, 'v');
  if (!platform::set_xattr(big_src, "user.big", value)) GTEST_SKIP() << "tmpfs refuses a large user attribute";
  const std::string probe = dir / "probe";
  write_file(probe, "");
  if (::setxattr(probe.c_str(), "user.big", value.data(), value.size(), 0) == 0)
    GTEST_SKIP() << "this volume holds a large attribute too";
  const int err = errno;
  auto result = files::copy_noclobber(big_src, dir / "tagged.bin", support::fingerprint_of(big_src), cancel);
  EXPECT_EQ(chain(result), "Cannot copy the extended attribute user.big of " + big_src + ": " + std::strerror(err));
  EXPECT_FALSE(fs::exists(dir / "tagged.bin"));
}

// Another process keeps exchanging the destination directory with a symbolic link to another
// folder. Every copy and move lands in the real destination directory or is refused; nothing
// reaches the link's target.
TEST_F(Ops, FilesNeverFollowADestinationSwappedForALink) {
  fs::create_directories(dir / "p/dest");
  fs::create_directories(dir / "p/elsewhere");
  fs::create_directories(dir / "in");
  fs::create_directory_symlink(dir / "p/elsewhere", dir / "p/swap");
  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    const std::string a = dir / "p/dest";
    const std::string b = dir / "p/swap";
    for (;;) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  }
  std::vector<std::string> landed;
  int refused = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "f" + std::to_string(i);
    const std::string src = dir / ("in/" + name);
    write_file(src, name);
    const std::string dst = dir / ("p/dest/" + name);
    bool published = false;
    auto result = i % 2 == 0 ? files::copy_noclobber(src, dst, support::fingerprint_of(src), cancel)
                             : files::move_noclobber(src, dst, support::fingerprint_of(src), cancel, published);
    const std::string text = chain(result);
    // Exchanged with the link, the real directory is named p/swap for a moment; a file that lands
    // then is reported there, in the real directory.
    const std::string renamed =
        "The destination directory " + dst.substr(0, dst.rfind('/')) + " was renamed to " + (dir / "p/swap");
    if (text == "success" ||
        text == renamed + " during the action; the file is now " + (dir / "p/swap/") + name + ".") {
      landed.push_back(name);
    } else {
      ++refused;
      EXPECT_TRUE(text == "The destination directory changed to a symbolic link." || text == renamed + "." ||
                  text == "Not a regular directory (links are not allowed): " + (dir / "p/dest") ||
                  text.starts_with("Folder is unavailable: "))
          << text;
    }
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  if (fs::is_symlink(dir / "p/dest")) {
    ASSERT_EQ(::renameat2(AT_FDCWD, (dir / "p/dest").c_str(), AT_FDCWD, (dir / "p/swap").c_str(), RENAME_EXCHANGE), 0);
  }
  EXPECT_TRUE(listing(dir / "p/elsewhere").empty())
      << listing(dir / "p/elsewhere").size() << " files followed the link";
  std::sort(landed.begin(), landed.end());
  EXPECT_EQ(listing(dir / "p/dest"), landed);
  std::cout << landed.size() << " landed, " << refused << " refused\n";
}

// Another program keeps renaming the destination directory away and making a new one of that
// name while files are filed into it. A refusal says what happened to the directory (never that it
// became a link), and a file that landed in the renamed directory is reported there; none is lost.
TEST_F(Ops, ADestinationRenamedDuringFilingIsReportedAsRenamed) {
  const std::string dest = dir / "p/dest";
  fs::create_directories(dest);
  fs::create_directories(dir / "in");
  std::atomic<bool> stop{false};
  std::atomic<int> renames{0};
  std::thread renamer([&] {
    while (!stop.load()) {
      const std::string away = dir / ("p/old" + std::to_string(renames.load()));
      if (::rename(dest.c_str(), away.c_str()) == 0) renames.fetch_add(1);
      ::mkdir(dest.c_str(), 0755);
      // About the pace of the program seen doing this; spinning would only starve the filing.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  struct Outcome {
    std::string name;
    std::string where;  // where the file went, or empty when it was refused
  };
  std::vector<Outcome> outcomes;
  int landed_elsewhere = 0;
  int refused = 0;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "f" + std::to_string(i);
    const std::string src = dir / ("in/" + name);
    write_file(src, name);
    const std::string dst = dest + "/" + name;
    bool published = false;
    const bool copying = i % 2 == 0;
    auto result = copying ? files::copy_noclobber(src, dst, support::fingerprint_of(src), cancel)
                          : files::move_noclobber(src, dst, support::fingerprint_of(src), cancel, published);
    const std::string text = chain(result);
    const std::string renamed_to = "The destination directory " + dest + " was renamed to ";
    const std::string during = " during the action; the file is now ";
    if (text == "success") {
      outcomes.push_back({name, "somewhere"});
    } else if (text.starts_with(renamed_to) && text.find(during) != std::string::npos) {
      // Landed in the renamed directory: the error names exactly where the file is.
      ++landed_elsewhere;
      const std::string where = text.substr(text.find(during) + during.size());
      ASSERT_TRUE(where.ends_with("/" + name + ".")) << text;
      const std::string place = where.substr(0, where.size() - 1);
      EXPECT_EQ(read_file(place), name) << text;
      EXPECT_EQ(text, renamed_to + fs::path(place).parent_path().string() + during + place + ".");
      outcomes.push_back({name, place});
    } else {
      ++refused;
      EXPECT_TRUE((text.starts_with(renamed_to) && text.ends_with(".")) ||
                  text == "The destination directory " + dest + " was replaced by another directory." ||
                  text == "The destination directory " + dest + " was renamed or removed." ||
                  text == "Folder is unavailable: " + dest + ": No such file or directory" ||
                  text == "Cannot resolve folder " + dest + ": No such file or directory")
          << text;
      EXPECT_EQ(read_file(src), name) << text;
      outcomes.push_back({name, ""});
    }
    if (!copying && text == "success") {
      EXPECT_FALSE(fs::exists(src));
    }
  }
  stop.store(true);
  renamer.join();
  // Every file filed is in exactly one of the directories, and only those.
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir / "p")) {
    for (const std::string& name : listing(entry.path())) found.push_back(name);
  }
  std::vector<std::string> filed;
  for (const Outcome& o : outcomes) {
    if (!o.where.empty()) filed.push_back(o.name);
  }
  std::sort(found.begin(), found.end());
  std::sort(filed.begin(), filed.end());
  EXPECT_EQ(found, filed);
  std::cout << renames.load() << " renames; " << filed.size() << " filed (" << landed_elsewhere
            << " in a renamed directory), " << refused << " refused\n";
}

// Another program saves a new version of the source (a temporary file renamed over its name) just
// after the copy is published on the other volume. The move must never remove that version.
TEST_F(CrossVolume, AVersionSavedOverTheSourceDuringTheMoveIsNeverLost) {
  // The inbox on the second volume, the destination on the disk, whose directory sync takes time.
  const std::string in = *there / "in";
  fs::create_directory(in);
  int raced = 0;
  for (int round = 0; round < 30; ++round) {
    const std::string name = "doc" + std::to_string(round) + ".txt";
    const std::string src = in + "/" + name;
    const std::string dst = dir / name;
    const std::string saved = "saved version " + std::to_string(round);
    write_file(src, "copied version");
    write_file(in + "/.saving", saved);
    platform::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch);
    ASSERT_GE(::inotify_add_watch(watch.get(), dir.path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    std::thread saver([&] {
      if (next_event(watch.get())) ::rename((in + "/.saving").c_str(), src.c_str());
    });
    bool published = false;
    auto result = files::move_noclobber(src, dst, support::fingerprint_of(src), cancel, published);
    saver.join();
    EXPECT_TRUE(published);
    EXPECT_EQ(read_file(dst), "copied version");
    const std::string text = chain(result);
    if (text != "success") {
      ++raced;
      EXPECT_EQ(text, "Destination " + dst + " was preserved, but the source changed and was not removed: " +
                          "Source changed since approval: " + src + ". No further action was taken.");
    }
    EXPECT_EQ(read_file(src), saved) << "round " << round;
  }
  EXPECT_EQ(listing(in).size(), 30u) << "one saved version each, and nothing else";
  std::cout << raced << " of 30 saves came before the source was removed\n";
}

TEST_F(Ops, TrashKeepsTheFileInTheTrash) {
  const std::string name = "old-" + fs::path(dir.path()).filename().string() + ".log";
  write_file(dir / name, "log");
  ASSERT_EQ(chain(files::trash(dir / name)), "success");
  EXPECT_FALSE(fs::exists(dir / name));
  EXPECT_EQ(read_file(support::data_home() + "/Trash/files/" + name), "log");
}

}  // namespace
