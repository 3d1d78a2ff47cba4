#include "platform/lease.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/fd.hpp"
#include "support/lease_capability.hpp"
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

  // Without CAP_LEASE another owner's file cannot be probed; the caller falls back. It is not even
  // opened: to those who watch the folder, that open would be one more process holding the file.
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another owner needs root to make";
  constexpr uid_t kNobody = 65534;
  platform::UniqueFd events(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(events);
  ASSERT_GE(::inotify_add_watch(events.get(), dir.path().c_str(), IN_OPEN), 0);
  auto opened = [&] {
    alignas(inotify_event) char buffer[4096];
    return ::read(events.get(), buffer, sizeof buffer) > 0;
  };
  EXPECT_EQ(platform::writers(path), Writers::None);
  EXPECT_TRUE(opened()) << "the probe of this process's own file was not seen";
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  support::WithoutLeaseCapability unprivileged;
  ASSERT_TRUE(unprivileged.dropped());
  EXPECT_EQ(platform::writers(path), Writers::Unknown);
  EXPECT_FALSE(opened()) << "another user's file was opened";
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
