#pragma once
// Temporary files that become visible under their final name only when complete.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/directory.hpp"
#include "platform/fd.hpp"

namespace platform {

// A file created in a given directory, owner read and write only, open for writing, that gets a
// name there only by `publish`, which never replaces an existing entry.
//
// Where the file system allows it the file is unnamed (O_TMPFILE): it has no name until it is
// published, so a process killed before that leaves nothing behind. Where O_TMPFILE is refused
// (EOPNOTSUPP, EISDIR, EINVAL) or the descriptor cannot be linked by its /proc name, it is a named
// file ".tmp" and six random letters and digits, created exclusively. Until `publish` succeeds the
// destructor closes it and removes that name, so an abandoned or failed file leaves nothing
// behind unless the process dies first. Owned by one thread; not shared. Failures return the
// error number.
class TempFile {
 public:
  enum class Naming { Unnamed, Named };

  // Creates the file in `directory`: unnamed when possible, unless `naming` asks for a named one;
  // a named file tries fresh random names while a name is taken.
  static std::expected<TempFile, int> create(std::string_view directory, Naming naming = Naming::Unnamed);
  // The same in an already open directory: the file is created, named and removed relative to it,
  // so it stays in that directory whatever its path names meanwhile. `directory` need not outlive
  // the file (its descriptor is duplicated).
  static std::expected<TempFile, int> create_in(const Directory& directory, Naming naming = Naming::Unnamed);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  int fd() const { return fd_.get(); }
  // True when the file has no name yet (O_TMPFILE).
  bool unnamed() const { return path_.empty(); }
  // The temporary name of a named file; empty for an unnamed one.
  const std::string& path() const { return path_; }

  // Writes all of `data`, continuing after short writes and interrupted calls.
  std::expected<void, int> write_all(const char* data, size_t size);
  // Sets the permission bits (fchmod).
  std::expected<void, int> set_mode(mode_t mode);
  // Sets the modification time to the second and nanosecond; the access time is left alone.
  std::expected<void, int> set_modified(int64_t seconds, int64_t nanoseconds);
  // Flushes data and metadata to stable storage (fsync).
  std::expected<void, int> sync();
  // Gives the file the name `destination`, failing with EEXIST when that name exists: an
  // unnamed file is linked there (linkat), a named one is closed and renamed with the exclusive
  // rename. Neither replaces an entry, and neither changes the file's modification time. On
  // failure the file is removed (here or by the destructor) and the error number of the failing
  // call is returned. Call `sync` first: the data must be durable before the name appears.
  std::expected<void, int> publish(std::string_view destination);
  // As publish, under the entry `name` of the directory the file was created in (no slash).
  std::expected<void, int> publish_as(std::string_view name);
  // As publish, but with the plain rename, which replaces an entry standing under
  // `destination`. Only for files that the program alone owns under a fixed name (the
  // autostart entry), never for the user's files. Only a Named file can be renamed: an unnamed
  // one gets EINVAL, since a link can never take the place of an existing entry.
  std::expected<void, int> publish_replacing(std::string_view destination);

 private:
  TempFile(UniqueFd dir, UniqueFd fd, std::string path, std::string name)
      : dir_(std::move(dir)), fd_(std::move(fd)), path_(std::move(path)), name_(std::move(name)) {}
  static std::expected<TempFile, int> create_at(UniqueFd dir, std::string base, Naming naming);
  std::expected<void, int> publish_to(int directory, const std::string& name);

  UniqueFd dir_;  // the directory the file lives in
  UniqueFd fd_;
  std::string path_;  // empty for an unnamed file
  std::string name_;  // the temporary name within dir_; empty for an unnamed file
  bool published_ = false;
};

// Flushes a directory's entries to stable storage, so that a name created or removed in it
// survives a crash; a file system that refuses to sync a directory counts as synced
// (sync_directory_fd). Returns the error number on failure.
std::expected<void, int> sync_directory(std::string_view directory);

// A fresh name `prefix` followed by six random letters and digits, for an entry that only this
// program uses (a temporary file, a file about to be removed). Fails only when the system has no
// randomness to give.
std::expected<std::string, int> private_name(std::string_view prefix);

}  // namespace platform
