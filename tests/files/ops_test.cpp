#include "files/ops.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "files/fingerprint.hpp"
#include "platform/fd.hpp"
#include "platform/tempfile.hpp"
#include "platform/xattr.hpp"
#include "support/append_only.hpp"
#include "support/data_home.hpp"
#include "support/plans.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using support::chain;
using support::listing;
using support::read_file;
using support::step;
using support::write_file;

void set_mtime(const std::string& path, int64_t seconds, long nanos) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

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
    // Sparse, so it costs nothing to make; its copy writes every byte.
    platform::UniqueFd fd(::open(src.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd.get(), off_t{256} << 20), 0);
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

TEST_F(Ops, TrashKeepsTheFileInTheTrash) {
  const std::string name = "old-" + fs::path(dir.path()).filename().string() + ".log";
  write_file(dir / name, "log");
  ASSERT_EQ(chain(files::trash(dir / name)), "success");
  EXPECT_FALSE(fs::exists(dir / name));
  EXPECT_EQ(read_file(support::data_home() + "/Trash/files/" + name), "log");
}

}  // namespace
