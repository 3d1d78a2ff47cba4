/*
 * Tests files::fingerprint, which reads a regular file's length, modification time and a
 * device/inode identity text, and whose key() hashes the compact JSON written by serialize(). It
 * also covers fingerprint_entry, the same reading done through an open directory descriptor, as
 * well as files::exists, read_fingerprint and the limits of files::json::parse. Timestamps are set
 * with utimensat so the expected seconds and nanoseconds are exact. Failing cases compare the full
 * error chain text.
 */
#include "files/fingerprint.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace {

// UTIME_OMIT leaves the access time alone, and AT_SYMLINK_NOFOLLOW sets the time on a link itself
// rather than its target. An ASSERT inside a void helper only returns from the helper.
void set_mtime(const std::string& path, int64_t seconds, long nanos) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Fields in the order serialize writes them: length 42, modifiedSeconds -1, modifiedNanos
// 500000000, then the fileId text.
files::Fingerprint sample() { return {42, -1, 500'000'000, "Inode { device_id: 2049, inode_number: 131 }"}; }

TEST(Fingerprint, ReadsSizeTimeAndIdentityOfARegularFile) {
  support::TempDir dir;
  const std::string path = dir / "report.pdf";
  support::write_file(path, "twelve bytes");
  // "twelve bytes" is 12 characters long, which gives the expected length.
  set_mtime(path, 1'700'000'000, 123'456'789);

  auto print = files::fingerprint(path);
  ASSERT_TRUE(print) << print.error().chain();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(print->length, 12u);
  EXPECT_EQ(print->modified_seconds, 1'700'000'000);
  EXPECT_EQ(print->modified_nanos, 123'456'789u);
  // The identity is built from st_dev and st_ino in this fixed text form, so it changes if the
  // file is replaced even when size and time match.
  EXPECT_EQ(print->file_id,
            "Inode { device_id: " + std::to_string(st.st_dev) + ", inode_number: " + std::to_string(st.st_ino) + " }");
}

TEST(Fingerprint, TimesBefore1970RoundTowardsNegativeInfinity) {
  support::TempDir dir;
  const std::string path = dir / "old.txt";
  support::write_file(path, "x");
  set_mtime(path, -1, 500'000'000);  // half a second before 1970
  auto print = files::fingerprint(path);
  ASSERT_TRUE(print) << print.error().chain();
  // -1 s plus 0.5 s is half a second before 1970; seconds are floored to -1 and nanoseconds stay
  // positive at 500000000, rather than 0 and -500000000.
  EXPECT_EQ(print->modified_seconds, -1);
  EXPECT_EQ(print->modified_nanos, 500'000'000u);
}

TEST(Fingerprint, UntouchedFileKeepsItsKeyAndTouchingChangesIt) {
  support::TempDir dir;
  const std::string path = dir / "a.txt";
  support::write_file(path, "abc");
  set_mtime(path, 1'600'000'000, 0);
  auto first = files::fingerprint(path);
  auto second = files::fingerprint(path);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->key().value(), second->key().value());

  set_mtime(path, 1'600'000'000, 1);
  auto touched = files::fingerprint(path);
  ASSERT_TRUE(touched);
  // A change of one nanosecond in the modification time is enough to give a new key.
  EXPECT_NE(touched->key().value(), first->key().value());
}

TEST(Fingerprint, CompactJsonAndKeyAreFixedBytes) {
  std::string json;
  sample().serialize(json);
  // No spaces and a fixed field order, so the same fingerprint always hashes to the same key.
  EXPECT_EQ(json, R"({"length":42,"modifiedSeconds":-1,"modifiedNanos":500000000,)"
                  R"("fileId":"Inode { device_id: 2049, inode_number: 131 }"})");
  // SHA-256 of exactly those bytes.
  EXPECT_EQ(sample().key().value(), "a6783479a4cb2da5b5697948e0efb8921baf9818eb8144f919dc0cb95725525b");
}

TEST(Fingerprint, RefusesWhatIsNotAPlainRegularFile) {
  support::TempDir dir;
  const std::string file = dir / "f.txt";
  support::write_file(file, "x");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_directory(dir / "real");
  support::write_file(dir / "real/inner.txt", "y");
  std::filesystem::create_symlink(file, dir / "link.txt");
  std::filesystem::create_directory_symlink(dir / "real", dir / "alias");

  // The doubled slash and the ".." through the real directory sub involve no link, yet they get
  // the same traversal refusal as the symlinked directory alias. The embedded NUL fails with
  // Invalid argument instead of being cut short to the existing file.
  const struct {
    std::string path;
    std::string chain;
  } cases[] = {
      {dir / "missing.txt", "Cannot inspect " + (dir / "missing.txt") + ": No such file or directory"},
      {dir / "sub", "Only regular files can be processed: " + (dir / "sub")},
      {dir / "link.txt", "Only regular files can be processed: " + (dir / "link.txt")},
      {dir / "alias/inner.txt", "A source path traverses a symbolic link: " + (dir / "alias/inner.txt")},
      {dir.path() + "//f.txt", "A source path traverses a symbolic link: " + dir.path() + "//f.txt"},
      {dir / "sub/../f.txt", "A source path traverses a symbolic link: " + (dir / "sub/../f.txt")},
      {file + std::string(1, '\0') + "x", "Cannot inspect " + file + std::string(1, '\0') + "x: Invalid argument"},
  };
  for (const auto& c : cases) {
    auto print = files::fingerprint(c.path);
    ASSERT_FALSE(print) << c.path;
    EXPECT_EQ(print.error().chain(), c.chain) << c.path;
  }
}

// The folder walk's form answers as the path form does for every kind of entry it may meet.
TEST(FingerprintEntry, AgreesWithThePathForm) {
  support::TempDir dir;
  support::write_file(dir / "new.txt", "twelve bytes");
  set_mtime(dir / "new.txt", 1'700'000'000, 123'456'789);
  support::write_file(dir / "old.txt", "x");
  set_mtime(dir / "old.txt", -1, 500'000'000);
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(dir / "new.txt", dir / "link.txt");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  for (const char* name : {"new.txt", "old.txt", "sub", "link.txt", "pipe", "missing.txt"}) {
    const std::string path = dir / name;
    const auto by_path = files::fingerprint(path);
    const auto by_entry = files::fingerprint_entry(dir_fd, name, path);
    ASSERT_EQ(by_entry.has_value(), by_path.has_value()) << name;
    if (by_path) {
      EXPECT_EQ(*by_entry, *by_path) << name;
    } else {
      EXPECT_EQ(by_entry.error().chain(), by_path.error().chain()) << name;
    }
  }
  ::close(dir_fd);
}

TEST(Exists, TellsTakenNamesIncludingDanglingLinks) {
  support::TempDir dir;
  const std::string file = dir / "f.txt";
  support::write_file(file, "x");
  // The link points at a name that never exists, so it dangles.
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");

  EXPECT_EQ(files::exists(file).value(), true);
  EXPECT_EQ(files::exists(dir / "dangling").value(), true);
  EXPECT_EQ(files::exists(dir / "nothing").value(), false);
  auto below_file = files::exists(file + "/sub");
  ASSERT_FALSE(below_file);
  // A path under a regular file is an error (Not a directory), not a simple false, and the message
  // names it as a destination.
  EXPECT_EQ(below_file.error().chain(), "Cannot inspect destination " + file + "/sub: Not a directory");
  auto with_nul = files::exists(file + std::string(1, '\0') + "x");
  ASSERT_FALSE(with_nul);  // never mistaken for the existing shorter path
  EXPECT_EQ(with_nul.error().messages().back(), "Invalid argument");
}

TEST(ReadFingerprint, ReadsObjectAndArrayForms) {
  std::string json;
  sample().serialize(json);
  // The object form, the four-element array in field order, and an object with unknown keys all
  // read back to sample().
  EXPECT_EQ(files::read_fingerprint(files::json::parse(json).value()).value(), sample());

  auto array = files::json::parse(R"([42,-1,500000000,"Inode { device_id: 2049, inode_number: 131 }"])");
  EXPECT_EQ(files::read_fingerprint(array.value()).value(), sample());

  auto extra = files::json::parse(R"({"note":1,"length":42,"modifiedSeconds":-1,"modifiedNanos":500000000,)"
                                  R"("fileId":"Inode { device_id: 2049, inode_number: 131 }"})");
  EXPECT_EQ(files::read_fingerprint(extra.value()).value(), sample());
}

// A missing field is reported in field order: {"fileId":"x"} lacks three fields but names length.
// 4294967296 is one more than the largest u32, and length refuses negative, fractional and string
// values. Arrays that are too short and too long get different messages.
TEST(ReadFingerprint, RefusesMalformedRecords) {
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"length":1,"modifiedSeconds":2,"fileId":"x"})", "missing field `modifiedNanos`"},
      {R"({"fileId":"x"})", "missing field `length`"},
      {R"({"length":1,"modifiedSeconds":2,"modifiedNanos":4294967296,"fileId":"x"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"length":-1,"modifiedSeconds":2,"modifiedNanos":3,"fileId":"x"})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"length":1.5,"modifiedSeconds":2,"modifiedNanos":3,"fileId":"x"})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"length":"1","modifiedSeconds":2,"modifiedNanos":3,"fileId":"x"})",
       R"(invalid type: string "1", expected u64)"},
      {R"({"length":1,"modifiedSeconds":2,"modifiedNanos":3,"fileId":null})", "invalid type: null, expected a string"},
      {"5", "invalid type: integer `5`, expected struct Fingerprint"},
      {R"([1,2,3])", "invalid length 3, expected struct Fingerprint with 4 elements"},
      {R"([1,2,3,"x",5])", "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto value = files::json::parse(c.json);
    ASSERT_TRUE(value) << c.json;
    auto read = files::read_fingerprint(*value);
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error().chain(), c.error) << c.json;
  }
}

TEST(JsonParse, RefusesRepeatedKeysDeepNestingAndTrailingText) {
  // Refused even when the repetition is inside a nested object.
  auto repeated = files::json::parse(R"({"a":{"length":1,"length":2}})");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().chain(), "duplicate field `length`");
  // The same key in two sibling objects is no repetition.
  EXPECT_TRUE(files::json::parse(R"([{"length":1},{"length":2}])"));

  // Nesting up to 127 levels parses and 128 is refused. Trailing whitespace is allowed, but any
  // other trailing text is not.
  EXPECT_TRUE(files::json::parse(std::string(127, '[') + std::string(127, ']')));
  EXPECT_FALSE(files::json::parse(std::string(128, '[') + std::string(128, ']')));
  EXPECT_TRUE(files::json::parse("{} \n\t"));
  EXPECT_FALSE(files::json::parse("{} x"));
}

}  // namespace
