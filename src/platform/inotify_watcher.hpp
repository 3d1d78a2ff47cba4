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
// Every process's opens, writes and closes reach inotify, also those of another user, whose files
// this process cannot lease (writers()). A file is still being worked on when it was opened more
// often than it was closed since the watch began, or modified and not closed for writing since:
// a download that created its file and has not written yet, an upload stalled for minutes. The
// kernel does not say whether an open was for writing, so a reader holding the file open holds it
// too, which errs on the side of waiting. The kernel merges an event with an identical one queued
// right before it and not read yet: two opens merged make one close end the count early, two
// closes merged leave it above zero until the file is deleted, replaced or renamed in from
// elsewhere (or the queue overflows); the count only falls to zero, never below. This process's
// own opens count as any other's, and are closed again before it asks: writers() reads every
// event the kernel has queued before answering, so its own probe's open and close have both been
// counted by then. What stays unknown: an open made before the watch began (or before a queue
// overflow, after which everything known is dropped) when nothing about the file has happened
// since; a second writer whose open merged with the first's; writes through a shared mapping,
// which report nothing. The descriptors under /proc would tell, but not those of another user's
// processes without privileges this program does not have.
//
// One reader thread waits on the inotify descriptor and on an eventfd that the destructor writes
// to stop it, and that writers() writes when it read events itself; the reader delivers every
// event, and the errors it meets (a queue overflow, a new subdirectory that cannot be watched), to
// the callback, except the opens and closes without writing, which are only counted (one that
// closes a file writers() had answered Present for is delivered). watch(), unwatch(),
// directory_count() and writers() may be called from any thread.

#include <sys/inotify.h>

#include <array>
#include <atomic>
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
  Writers writers(const std::string& path) override;

 private:
  // What the events tell of one entry that someone is working on.
  struct Use {
    unsigned opens = 0;     // opens not closed since
    bool written = false;   // modified and not closed for writing since
    bool reported = false;  // writers() answered Present for it: its release is delivered
    bool held() const { return opens > 0 || written; }
  };
  struct Directory {
    std::string path;
    std::set<std::string> roots;      // the watched roots this directory belongs to
    std::map<std::string, Use> uses;  // the entries held, by name
  };

  InotifyWatcher(UniqueFd inotify_fd, UniqueFd wake_fd, WatchCallback callback);
  void read_events();
  void wake_reader() const;
  // Reads and handles every event queued now, appending what is to be delivered. Returns the
  // system's error of the read, or 0.
  int take_events(std::vector<model::Result<WatchEvent>>& deliveries) QUORREL_REQUIRES(mutex_);
  void take_event(const inotify_event& event, std::vector<model::Result<WatchEvent>>& deliveries)
      QUORREL_REQUIRES(mutex_);
  // Follows the use of the entry `name` of `dir` through one event; false when the event is only
  // counted and not delivered.
  bool note_use(Directory& dir, const char* name, uint32_t mask, uint32_t cookie) QUORREL_REQUIRES(mutex_);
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
  UniqueFd wake_fd_;
  std::atomic<bool> stopping_{false};
  WatchCallback callback_;
  mutable model::PlainMutex mutex_;
  std::unordered_map<int, Directory> directories_ QUORREL_GUARDED_BY(mutex_);  // by watch descriptor
  struct Root {
    bool recursive;
    int wd;  // the watch descriptor of the root's own directory
  };
  std::map<std::string, Root> roots_ QUORREL_GUARDED_BY(mutex_);  // by root path
  // The last entry moved away, by its rename cookie, and its use: its IN_MOVED_TO, if inside a
  // watched directory, follows at once.
  uint32_t moved_cookie_ QUORREL_GUARDED_BY(mutex_) = 0;
  Use moved_use_ QUORREL_GUARDED_BY(mutex_);
  // What writers() read and the reader thread is still to deliver.
  std::vector<model::Result<WatchEvent>> pending_ QUORREL_GUARDED_BY(mutex_);
  alignas(inotify_event) std::array<char, 64 * 1024> buffer_ QUORREL_GUARDED_BY(mutex_){};
  std::thread reader_;
};

}  // namespace platform
