#include "platform/lease.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/fd.hpp"
#include "support/temp_dir.hpp"

namespace {

using platform::Writers;

TEST(Lease, TellsWhetherAWriterHoldsTheFileOpen) {
  support::TempDir dir;
  const std::string path = dir / "download.part";
  support::write_file(path, "chunk");
  EXPECT_EQ(platform::writers(path), Writers::None);
  {
    platform::UniqueFd writer(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(writer);
    EXPECT_EQ(platform::writers(path), Writers::Present);
  }
  EXPECT_EQ(platform::writers(path), Writers::None);
  EXPECT_EQ(platform::writers(dir / "missing"), Writers::Unknown);

  // Without CAP_LEASE another owner's file cannot be probed; the caller falls back.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can probe as another user here";
  EXPECT_EXIT(
      {
        constexpr uid_t kNobody = 65534;
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) std::_Exit(2);
        std::_Exit(platform::writers(path) == Writers::Unknown ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// While the lease is held, a writer's open waits for its release instead of failing or racing it,
// and the holder learns that it came.
TEST(Lease, AWriterOpeningDuringTheLeaseWaitsForItsReleaseAndBreaksIt) {
  support::TempDir dir;
  const std::string path = dir / "doc.txt";
  support::write_file(path, "v1");
  platform::UniqueFd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(reader);
  std::atomic<bool> opened{false};
  std::optional<std::thread> writer;
  {
    Writers state = Writers::Unknown;
    const auto lease = platform::ReadLease::take(reader.get(), state);
    if (state != Writers::None) GTEST_SKIP() << "leases cannot be had here";
    // Readers do not break a read lease.
    platform::UniqueFd other_reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(lease.broken());
    writer.emplace([&] {
      platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
      opened = bool(fd);
    });
    bool broken = false;
    for (int i = 0; i < 200 && !broken; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      broken = lease.broken();
    }
    EXPECT_TRUE(broken) << "the writer's open did not show";
    EXPECT_FALSE(opened) << "the writer did not wait for the lease";
  }
  writer->join();
  EXPECT_TRUE(opened);
}

}  // namespace
