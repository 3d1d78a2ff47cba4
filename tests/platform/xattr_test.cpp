/*
 * Checks that extended attributes can be copied from one open file descriptor to another.
 * Attributes are set on a source file by path, `copy_user_xattrs` copies them from the source
 * descriptor to a target descriptor, and `get_xattr` then reads them back from the target by path.
 * A test skips instead of failing when the file system will not store the attributes it needs.
 */
#include "platform/xattr.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/fd.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(Xattr, CopiesUserAttributesOnly) {
  support::TempDir dir;
  support::write_file(dir / "from", "x");
  support::write_file(dir / "to", "");
  // The error carries the errno, so a skip report shows why the file system refused.
  if (auto set = platform::set_xattr(dir / "from", "user.tag", "Red"); !set)
    GTEST_SKIP() << "the file system refuses user extended attributes (errno " << set.error() << ")";
  ASSERT_TRUE(platform::set_xattr(dir / "from", "user.empty", ""));
  // A value of a few kilobytes, more than a small fixed buffer would hold.
  const std::string big(3000, 'b');
  // A 3000-byte value is well past any small fixed buffer, so reading it back intact shows that
  // larger values are handled.
  if (!platform::set_xattr(dir / "from", "user.big", big)) GTEST_SKIP() << "large attribute values are refused";
  // trusted.* needs privileges that a copy must not assume; it is not carried.
  const bool trusted = bool(platform::set_xattr(dir / "from", "trusted.note", "t"));

  platform::UniqueFd from(::open((dir / "from").c_str(), O_RDONLY | O_CLOEXEC));
  // The target is opened write-only: the copy works through the descriptor alone.
  platform::UniqueFd to(::open((dir / "to").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(from && to);
  ASSERT_TRUE(platform::copy_user_xattrs(from.get(), to.get()));

  // The "?" sentinel makes a missing attribute fail the comparison, which matters most for the
  // empty value checked next.
  EXPECT_EQ(platform::get_xattr(dir / "to", "user.tag").value_or("?"), "Red");
  EXPECT_EQ(platform::get_xattr(dir / "to", "user.empty").value_or("?"), "");
  EXPECT_EQ(platform::get_xattr(dir / "to", "user.big").value_or("?"), big);
  if (trusted) {
    auto missing = platform::get_xattr(dir / "to", "trusted.note");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ENODATA);
  }
}

TEST(Xattr, FileWithoutAttributesCopiesNothing) {
  support::TempDir dir;
  support::write_file(dir / "from", "x");
  support::write_file(dir / "to", "");
  platform::UniqueFd from(::open((dir / "from").c_str(), O_RDONLY | O_CLOEXEC));
  platform::UniqueFd to(::open((dir / "to").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(platform::copy_user_xattrs(from.get(), to.get()));
  auto missing = platform::get_xattr(dir / "to", "user.tag");
  ASSERT_FALSE(missing);
  // This test does not skip on unsupported file systems, so ENOTSUP counts as absent too.
  EXPECT_TRUE(missing.error() == ENODATA || missing.error() == ENOTSUP);
}

}  // namespace
