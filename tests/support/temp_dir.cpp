/*
 * Filesystem helpers for tests. TempDir creates a uniquely named directory and, on destruction,
 * first restores owner permissions on every nested directory, then removes the whole tree.
 * other_volume looks for a writable /dev/shm on another device. The remaining helpers read, write,
 * list and retime files, reporting failures through gtest instead of throwing.
 */
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace support {

TempDir::TempDir(const std::filesystem::path& parent) {
  // mkdtemp replaces the trailing XXXXXX in place, so afterwards pattern holds the created
  // directory's name.
  std::string pattern = (parent / "quorrel-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  // canonical resolves any symlinks in parent, so path_ matches paths that the code under test
  // resolves.
  path_ = std::filesystem::canonical(pattern).string();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; open them up so removal can finish.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinked directories are skipped, so permissions never change on targets outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
  }
  // The iterator never visits the root itself, so its permissions are restored separately.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::optional<std::filesystem::path> other_volume() {
  struct stat here {};
  struct stat there {};
  const std::filesystem::path candidate = "/dev/shm";
  if (::stat(std::filesystem::temp_directory_path().c_str(), &here) != 0) return std::nullopt;
  if (::stat(candidate.c_str(), &there) != 0 || !S_ISDIR(there.st_mode)) return std::nullopt;
  // An equal st_dev means the same filesystem, where a move would not cross volumes.
  if (here.st_dev == there.st_dev || ::access(candidate.c_str(), W_OK) != 0) return std::nullopt;
  return candidate;
}

std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename());
  if (ec) ADD_FAILURE() << "cannot list " << dir << ": " << ec.message();
  std::sort(names.begin(), names.end());
  return names;
}

void write_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

void set_mtime(const std::string& path, int64_t seconds, long nanos) {
  // UTIME_OMIT leaves the access time (first entry) unchanged, and the second entry sets the
  // modification time.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanos}};
  // ASSERT_EQ here returns only from set_mtime; the calling test goes on after a failure.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace support
