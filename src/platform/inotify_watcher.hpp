#pragma once
// The Linux watcher: inotify, with recursion done by hand.
//
// A recursive watch covers the directory and every subdirectory down to 63 levels below it (the
// folder scan reads 64 levels of entries, so a directory any deeper could never be scanned),
// leaving out directories whose names begin with "." (the scan never enters them). Directories
// that appear later (created, or moved in) are watched as the events arrive; directories that go
// (deleted, or moved out) are dropped. Nested or repeated roots share the kernel's watches. A root
// whose own directory is deleted, moved or unmounted is dropped whole and reported once with
// `root_lost` set: inotify watches the directory, not the path, so a directory put in its place
// later is only watched by a new watch() call.
//
// Every process's writes reach inotify, also those of another user, whose files this process
// cannot lease: a file with an IN_MODIFY and no IN_CLOSE_WRITE since is still held open for
// writing by whoever wrote it (writers()). Only these two events count, not opens against closes:
// the kernel merges identical events that follow each other, so such a count drifts, and a count
// that stays above zero would hold a file back for good. What stays unknown: a writer that opened
// the file before the watch began (or before a queue overflow, after which everything known is
// dropped) and has not written since; a second writer that closes while the first keeps the file
// open, until the first writes again; writes through a shared mapping, which report nothing. The
// descriptors under /proc would tell, but not those of another user's processes without
// privileges this program does not have.
//
// One reader thread waits on the inotify descriptor and on an eventfd that the destructor writes
// to stop it; it delivers every event, and the errors it meets (a queue overflow, a new
// subdirectory that cannot be watched), to the callback. watch(), unwatch(), directory_count()
// and writers() may be called from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "model/plain_mutex.hpp"
#include "platform/fd.hpp"
#include "platform/watcher.hpp"

namespace platform {

class InotifyWatcher final : public Watcher {
 public:
  // The deepest level below a root that is watched.
  static constexpr int kMaxDepth = 63;

  // Fails with the system's error when inotify, the eventfd or the reader thread cannot be had
  // (the inotify instance limit names the fs.inotify.max_user_instances setting).
  static model::Result<std::unique_ptr<InotifyWatcher>> create(WatchCallback callback);
  ~InotifyWatcher() override;

  // A directory that cannot be watched fails the call with the system's text; the watch limit
  // (ENOSPC) names the fs.inotify.max_user_watches setting. Subdirectories that vanish while
  // being added are passed over.
  model::Status watch(const std::string& path, bool recursive) override;
  model::Status unwatch(const std::string& path) override;
  std::size_t directory_count() const override;
  Writers writers(const std::string& path) const override;

 private:
  struct Directory {
    std::string path;
    std::set<std::string> roots;    // the watched roots this directory belongs to
    std::set<std::string> written;  // entries modified and not closed for writing since
  };

  InotifyWatcher(UniqueFd inotify_fd, UniqueFd stop_fd, WatchCallback callback);
  void read_events();
  // Follows the writes of the entry `name` of `dir` through one event.
  void note_writes(Directory& dir, const char* name, uint32_t mask, uint32_t cookie) QUORREL_REQUIRES(mutex_);
  // Adds `dir` (at `depth` below `root`) and, for a recursive root, its subdirectories. Every
  // watch descriptor that gained `root` as an owner is appended to `added`.
  model::Status add_tree(const std::string& root, bool recursive, const std::string& dir, int depth,
                         std::vector<int>& added, int* top = nullptr) QUORREL_REQUIRES(mutex_);
  // Takes `root` away from every watch descriptor it owns. Returns the first system error of the
  // removals, or 0.
  int release_root(const std::string& root) QUORREL_REQUIRES(mutex_);
  // Takes `root` away from the watch descriptor's owners; removes the kernel watch when none is
  // left. Returns the system's error of the removal, or 0.
  int release(int wd, const std::string& root) QUORREL_REQUIRES(mutex_);

  UniqueFd inotify_fd_;
  UniqueFd stop_fd_;
  WatchCallback callback_;
  mutable model::PlainMutex mutex_;
  std::unordered_map<int, Directory> directories_ QUORREL_GUARDED_BY(mutex_);  // by watch descriptor
  struct Root {
    bool recursive;
    int wd;  // the watch descriptor of the root's own directory
  };
  std::map<std::string, Root> roots_ QUORREL_GUARDED_BY(mutex_);  // by root path
  // The last entry moved away, by its rename cookie, and whether it was being written: its
  // IN_MOVED_TO, if inside a watched directory, follows at once.
  uint32_t moved_cookie_ QUORREL_GUARDED_BY(mutex_) = 0;
  bool moved_written_ QUORREL_GUARDED_BY(mutex_) = false;
  std::thread reader_;
};

}  // namespace platform
