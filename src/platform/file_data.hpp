#pragma once
// Copying a file's data between two open descriptors, keeping its holes, and comparing two files' data.

#include <atomic>
#include <cstddef>
#include <expected>

namespace platform {

// Copies the whole data of the regular file `from` (open for reading) into the empty file `to`
// (open for writing). Where both lie on one file system that can share extents, the data is
// cloned in one call (FICLONE). Otherwise only the ranges that hold data are read and written
// (SEEK_DATA and SEEK_HOLE), in chunks of `chunk` bytes through one buffer, and the holes between
// them stay holes: a sparse file stays sparse. `to` ends with the size `from` had when its end was
// reached. Before the clone and before every chunk read, a set `cancel` ends the copy with
// ECANCELED. Other failures return the error number of the failing call; an interrupted read is
// not retried. Any thread may call.
std::expected<void, int> copy_file_data(int from, int to, const std::atomic<bool>& cancel, size_t chunk);

// Whether the files open for reading as `a` and `b` hold the same bytes, read through the
// descriptors from the start in chunks of `chunk` bytes; false whenever either cannot be read to
// its end. Any thread may call.
bool same_data(int a, int b, size_t chunk);

// Writes all `size` bytes to `fd`, going on after short and interrupted writes; the error number
// of the first failing write otherwise.
std::expected<void, int> write_all(int fd, const char* data, size_t size);

}  // namespace platform
