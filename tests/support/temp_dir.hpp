#pragma once
// A fresh temporary directory per test, removed with everything in it when the test ends.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

class TempDir {
 public:
  // Creates a new directory under `parent` (the system's temporary directory by default).
  explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path());
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's canonical path.
  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// A writable directory on another volume than the system's temporary directory (/dev/shm,
// a tmpfs, where it is one), or nothing: tests of cross-volume moves skip without it.
std::optional<std::filesystem::path> other_volume();

// The names of every entry of a directory, hidden ones (temporary files) included, sorted.
std::vector<std::string> listing(const std::string& dir);

// Writes `content` to a new or truncated file.
void write_file(const std::string& path, std::string_view content);
// The whole content of a file; fails the current test when it cannot be read.
std::string read_file(const std::string& path);
// Sets a file's modification time; fails the current test when it cannot.
void set_mtime(const std::string& path, int64_t seconds, long nanos);

}  // namespace support
