// Every action on a FUSE volume, which has no exclusive rename (renameat2 with RENAME_NOREPLACE
// fails with EINVAL) and no unnamed temporary files (O_TMPFILE is refused), although a plain
// rename and hard links work: a real bindfs mount of a temporary directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "files/ops.hpp"
#include "support/plans.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using support::chain;
using support::listing;
using support::read_file;
using support::write_file;

// A bindfs mount of `back` at `at` for the life of the object.
class Bindfs {
 public:
  // Mounts back at at by running bindfs in a child process and waiting for it to finish. Any
  // failure leaves active_ false and puts a reason in why_, which the fixture reports when it
  // skips the test.
  Bindfs(const std::string& back, std::string at) : at_(std::move(at)) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "/dev/fuse is missing or not usable";
      return;
    }
    const char* program = "/usr/bin/bindfs";
    if (::access(program, X_OK) != 0) {
      why_ = "bindfs is missing; install it (scripts/packages.txt)";
      return;
    }
    // The child replaces itself with bindfs. If execl fails, the child exits with 127, so the
    // parent sees a failure and the test does not carry on in a second process.
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl(program, program, back.c_str(), at_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    // The mount counts only when the child could be started, was waited for, and exited normally
    // with status 0.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      why_ = "bindfs could not mount " + back + " (needs /dev/fuse and the right to mount)";
      return;
    }
    active_ = true;
  }
  // Detaching unmounts lazily, so the mount goes away even if something on it is still open.
  // Nothing is unmounted when mounting failed.
  ~Bindfs() {
    if (active_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  // Copies are refused so that one mount is never unmounted twice.
  Bindfs(const Bindfs&) = delete;
  Bindfs& operator=(const Bindfs&) = delete;
  bool active() const { return active_; }
  const std::string& why() const { return why_; }

 private:
  std::string at_;
  bool active_ = false;
  std::string why_;
};

class FuseVolume : public ::testing::Test {
 protected:
  // back is the real directory, fuse shows it through bindfs, and local lies outside the mount for
  // copies and moves across it. Without a usable mount the test is skipped rather than failed.
  void SetUp() override {
    fs::create_directories(back);
    fs::create_directories(fuse);
    fs::create_directories(local);
    mount = std::make_unique<Bindfs>(back, fuse);
    if (!mount->active()) GTEST_SKIP() << mount->why();
    fs::create_directories(fuse + "/sub");
    // What the volume lacks, so that the test shows the way around it rather than a volume that
    // happens to have it.
    write_file(fuse + "/probe", "p");
    // The exclusive rename must fail with EINVAL, and the unnamed temporary file must not open. If
    // either worked, the tests below would not exercise the way around them.
    ASSERT_NE(::renameat2(AT_FDCWD, (fuse + "/probe").c_str(), AT_FDCWD, (fuse + "/probe2").c_str(), RENAME_NOREPLACE),
              0);
    EXPECT_EQ(errno, EINVAL);
    const int unnamed = ::open(fuse.c_str(), O_TMPFILE | O_WRONLY, 0600);
    EXPECT_LT(unnamed, 0);
    // Closes the descriptor only in the case where the volume did create the file, so it is not
    // leaked.
    if (unnamed >= 0) ::close(unnamed);
    fs::remove(fuse + "/probe");
  }
  // Unmounts before the fixture's members, among them the temporary directory, are destroyed.
  void TearDown() override { mount.reset(); }

  // No hidden temporary name anywhere on the volume or beside it.
  void expect_no_debris() {
    // Temporary names start with .tmp. Any such name left on the volume, in its subfolder or in
    // local means an action left debris behind.
    for (const std::string& where : {fuse, fuse + "/sub", local})
      for (const std::string& name : listing(where)) EXPECT_FALSE(name.starts_with(".tmp")) << where << "/" << name;
  }

  support::TempDir dir;
  std::string back = dir / "back";
  std::string fuse = dir / "fuse";
  std::string local = dir / "local";
  std::unique_ptr<Bindfs> mount;
  // Never set, so no action in these tests is cancelled.
  std::atomic<bool> cancel{false};
};

// Each case writes a fresh source, records its fingerprint as the approved state and runs the
// action. Copies must leave the source in place, while moves must remove it and report that they
// published.
TEST_F(FuseVolume, EveryActionKindWorksWithoutReplacingAFile) {
  struct Case {
    const char* what;
    std::string source;
    std::string destination;  // empty: the Trash
    bool copy;
  };
  const std::vector<Case> cases = {
      {"copy into", local + "/a.txt", fuse + "/a.txt", true},
      {"move into", local + "/b.txt", fuse + "/b.txt", false},
      {"move out", fuse + "/c.txt", local + "/c.txt", false},
      {"move within", fuse + "/d.txt", fuse + "/sub/d.txt", false},
      {"rename", fuse + "/e.txt", fuse + "/e-renamed.txt", false},
      {"copy within", fuse + "/f.txt", fuse + "/sub/f.txt", true},
      {"trash", fuse + "/g.txt", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string content = std::string("content of ") + c.what;
    write_file(c.source, content);
    const files::Fingerprint before = support::fingerprint_of(c.source);
    bool published = false;
    if (c.destination.empty()) {
      ASSERT_EQ(chain(files::trash(c.source)), "success");
      // On this volume, the Trash is a .Trash folder at the top of fuse, named with the effective
      // user id.
      EXPECT_EQ(read_file(fuse + "/.Trash-" + std::to_string(::geteuid()) + "/files/g.txt"), content);
    } else if (c.copy) {
      ASSERT_EQ(chain(files::copy_noclobber(c.source, c.destination, before, cancel)), "success");
      EXPECT_EQ(read_file(c.source), content);
    } else {
      ASSERT_EQ(chain(files::move_noclobber(c.source, c.destination, before, cancel, published)), "success");
      EXPECT_TRUE(published);
    }
    if (!c.destination.empty()) {
      EXPECT_EQ(read_file(c.destination), content);
    }
    if (!c.copy) {
      EXPECT_FALSE(fs::exists(c.source));
    }
  }
  expect_no_debris();
}

// Each destination is filled before its action runs. A copy into the volume and a move within it
// must both refuse with File exists, report no publication and leave both files as they were.
TEST_F(FuseVolume, ATakenNameIsNeverReplaced) {
  struct Case {
    const char* what;
    std::string source;
    std::string destination;
    bool copy;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"copy into", local + "/a.txt", fuse + "/a.txt", true,
       "Cannot publish " + fuse + "/a.txt; existing files are never overwritten: File exists"},
      {"move within", fuse + "/b.txt", fuse + "/sub/b.txt", false,
       "Cannot move " + fuse + "/b.txt to " + fuse + "/sub/b.txt; existing files are never overwritten: File exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(c.source, "new");
    write_file(c.destination, "kept");
    const files::Fingerprint before = support::fingerprint_of(c.source);
    bool published = false;
    const std::string got = c.copy ? chain(files::copy_noclobber(c.source, c.destination, before, cancel))
                                   : chain(files::move_noclobber(c.source, c.destination, before, cancel, published));
    EXPECT_EQ(got, c.refusal);
    EXPECT_FALSE(published);
    EXPECT_EQ(read_file(c.destination), "kept");
    EXPECT_EQ(read_file(c.source), "new");
  }
  expect_no_debris();
}

}  // namespace
