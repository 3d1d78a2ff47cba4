#pragma once
// Whether another program still holds a file open for writing, asked of the kernel through a
// read lease, which it refuses while any descriptor of the file is open for writing.

#include <string_view>

namespace platform {

enum class Writers {
  None,     // no process holds the file open for writing
  Present,  // some process does: the file is still being written
  Unknown,  // the probe cannot be made here; callers fall back to their own evidence
  // Some process holds the file open, and nothing tells whether for writing: a file watcher's
  // answer (it sees opens, not their modes). The lease probe never gives it.
  Open,
};

// Probes the file behind `fd`, which must be open read-only: a read lease is taken and released at
// once, so no writer is ever blocked beyond those two calls. The probe cannot be made (Unknown) for
// a file of another owner without CAP_LEASE (EACCES/EPERM), on a file system without leases
// (EINVAL), or on a descriptor that is not read-only. Any thread may call.
Writers writers(int fd);
// The same for the regular file at `path`, opened without following a final link and without
// waiting; Unknown when it cannot be opened. A file the kernel would refuse the lease on for its
// owner (another user's, without CAP_LEASE) is Unknown without being opened at all: the open would
// tell nothing, and would show to every watcher of its folder as one more process holding it.
Writers writers(std::string_view path);

// A read lease held for a short critical section (the removal of a file proven to be a given
// version): while it is held, a process that opens the file for writing (or truncates it) waits
// until it is released, which the destructor does. Such an opener has already found the file by
// its name and will be handed this very file once the lease goes, so its arrival is news the
// holder must act on: broken() tells. Move-only; owned by one thread.
class ReadLease {
 public:
  // Takes the lease on `fd` (open read-only). `state` tells what was found: Present when a writer
  // holds the file open (no lease then), Unknown when leases cannot be had here (no lease either;
  // the caller proceeds on its other checks), None when the lease is held.
  static ReadLease take(int fd, Writers& state);

  // True when a process has asked to open the file for writing or to truncate it since the lease
  // was taken (it is waiting for the release now), or the kernel took the lease back after its
  // break time. False when no lease is held: nothing can be told then.
  bool broken() const;

  ReadLease(ReadLease&& other) noexcept;
  ReadLease& operator=(ReadLease&&) = delete;
  ReadLease(const ReadLease&) = delete;
  ReadLease& operator=(const ReadLease&) = delete;
  ~ReadLease();

 private:
  explicit ReadLease(int fd) : fd_(fd) {}
  int fd_ = -1;  // not owned; -1 when no lease is held
};

}  // namespace platform
