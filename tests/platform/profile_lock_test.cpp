#include "platform/profile_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

// Another process holds the profile until told to let go, as a running Quorrel would.
TEST(ProfileLock, OneHolderAtATimeAcrossProcessesAndWithinOne) {
  support::TempDir dir;
  const std::string profile = dir / "new/profile";  // created by the lock
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = platform::ProfileLock::acquire(profile);
    char byte = held ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(held ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  auto refused = platform::ProfileLock::acquire(profile);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), platform::profile_in_use_message(profile));
  EXPECT_EQ(platform::profile_in_use_message("/p"),
            "Quorrel is already running with the profile /p. Quit it (its tray menu: \"Quit Quorrel (stops rules)\"), "
            "or wait until it has ended, then start Quorrel again.");

  // However the holder ends, the lock goes with it.
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

  auto mine = platform::ProfileLock::acquire(profile);
  ASSERT_TRUE(mine) << mine.error().chain();
  EXPECT_EQ(support::listing(profile), std::vector<std::string>{"quorrel.lock"});
  // A second holder within the same process is refused too, until the first is gone.
  EXPECT_FALSE(platform::ProfileLock::acquire(profile));
  { auto moved = std::move(*mine); }
  EXPECT_TRUE(platform::ProfileLock::acquire(profile));
}

TEST(ProfileLock, SaysWhatItCannotCreateOrFollow) {
  support::TempDir dir;
  support::write_file(dir / "file", "");
  auto under_file = platform::ProfileLock::acquire(dir / "file/profile");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().chain(), "Cannot create local profile " + (dir / "file/profile") + ": Not a directory");

  // A link in the lock's place could lock some other file, and leave this profile open.
  ASSERT_EQ(::symlink("elsewhere", (dir / "quorrel.lock").c_str()), 0);
  auto linked = platform::ProfileLock::acquire(dir.path());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().chain(), "Cannot lock the profile " + dir.path() + ": Too many levels of symbolic links");
}

}  // namespace
