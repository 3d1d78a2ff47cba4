#pragma once
// One owner for one open directory stream.

#include <dirent.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/fd.hpp"

namespace platform {

// Owns a DIR* and closes it in its destructor. Move-only; null means "none". Any thread may use
// a stream it owns; the stream is not shared.
class DirStream {
 public:
  // Opens the directory at `path`. On failure the stream is null and errno says why.
  static DirStream open(const std::string& path) { return DirStream(::opendir(path.c_str())); }
  // Reads the open directory `fd`, whose descriptor the stream owns from then on. On failure the
  // descriptor is closed, the stream is null and errno says why.
  static DirStream adopt(UniqueFd fd) {
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr) {
      const int err = errno;
      fd.reset();
      errno = err;
      return DirStream(nullptr);
    }
    (void)fd.release();
    return DirStream(dir);
  }

  DirStream(DirStream&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  DirStream& operator=(DirStream&&) = delete;
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() {
    if (dir_ != nullptr) ::closedir(dir_);
  }

  DIR* get() const { return dir_; }
  explicit operator bool() const { return dir_ != nullptr; }

 private:
  explicit DirStream(DIR* dir) : dir_(dir) {}

  DIR* dir_;
};

}  // namespace platform
