#pragma once
// Temporary files that become visible under their final name only when complete.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/fd.hpp"

namespace platform {

// A file created exclusively (owner read and write only) in a given directory under the name
// ".tmp" and six random letters and digits, open for writing. Until `publish` succeeds the
// destructor closes and removes it, so an abandoned or failed file leaves nothing behind.
// Owned by one thread; not shared. Failures return the error number.
class TempFile {
 public:
  // Creates the file in `directory`, trying fresh random names while a name is taken.
  static std::expected<TempFile, int> create(std::string_view directory);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  // Writes all of `data`, continuing after short writes and interrupted calls.
  std::expected<void, int> write_all(const char* data, size_t size);
  // Sets the permission bits (fchmod).
  std::expected<void, int> set_mode(mode_t mode);
  // Sets the modification time to the second and nanosecond; the access time is left alone.
  std::expected<void, int> set_modified(int64_t seconds, int64_t nanoseconds);
  // Flushes data and metadata to stable storage (fsync).
  std::expected<void, int> sync();
  // Closes the file and renames it to `destination` with the exclusive rename, which never
  // replaces an existing entry. On failure the file is removed (here or by the destructor) and
  // the error number of the failing call is returned.
  std::expected<void, int> publish(std::string_view destination);
  // As publish, but with the plain rename, which replaces an entry standing under
  // `destination`. Only for files that the program alone owns under a fixed name (the
  // autostart entry), never for the user's files.
  std::expected<void, int> publish_replacing(std::string_view destination);

 private:
  TempFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;
  std::string path_;
  bool published_ = false;
};

// Flushes a directory's entries to stable storage, so that a name created or removed in it
// survives a crash. Returns the error number on failure.
std::expected<void, int> sync_directory(std::string_view directory);

}  // namespace platform
