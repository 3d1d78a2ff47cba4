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
// this process cannot lease (writers()). The kernel merges an event with an identical one queued
// right before it and not read yet, so two opens or two closes of a file that come together (two
// readers ended by one signal, a process that opened a file twice and exits) arrive as one, and a
// count of opens not closed since can be too high or too low. What no merge can falsify is told
// apart from what a merge can, and only the first holds a file without limit:
// - Proof of a writer (Present): the file was modified and not closed for writing since, or made by
//   an open that has not been closed for writing since (an upload that created its file and has
//   not written yet). A flag set by one event and cleared by a writer's close: merging changes
//   neither.
// - An open count (Open): opened more often than closed since it last rose from zero, whether for
//   reading or for writing (the kernel does not say; a download resumed into an existing file, an
//   rsync --inplace seeking over what is unchanged, a flock'd log between its appends all show
//   nothing but their open). The count holds for as long as every close found it at one. A close
//   that finds it higher may stand for several. When it comes long after the last open and
//   nothing wrote the file since the count last rose from zero, every close so far was a
//   reader's, and so was this one: the count is taken down to nothing, and the settling time
//   decides, as for a file opened before the watch began. Otherwise the count is kept, doubtful:
//   when something wrote the file, it could still be written; right after an open, the close most
//   likely ended that one (a glance, this process's own lease probe). A doubtful count holds only
//   until no event has named the file for `quiet` (a minute; a glance does not count). A creation
//   whose file was closed by a reader while the count stood at one is kept so too: that close was
//   the creator's own (flock(1) creates its file read-only) or a reader's whose open was merged
//   with the creator's.
// So no merged event holds a file for good, and none ends the hold on a file that was written and
// not closed for writing since.
// What stays unknown: an open made before the watch began (or before a queue overflow, after
// which everything known is dropped) when nothing about the file has happened since; a descriptor
// that has shown nothing but its open when that open was merged with another's, or when another
// reader's close came long after the last open while nothing had written the file, or for longer
// than the quiet time after a doubtful close; writes through a shared mapping, which report
// nothing until their close. The descriptors under /proc would tell, but not those of
// another user's processes without privileges this program does not have.
// This process's own opens count as any other's, and are closed again before it asks: writers()
// reads every event the kernel has queued before answering, so its own probe's open and close have
// both been counted by then; the lease probe opens no file of another user, which it could not lease.
//
// One reader thread waits on the inotify descriptor and on an eventfd that the destructor writes
// to stop it, and that writers() writes when it read events itself; the reader delivers every
// event, and the errors it meets (a queue overflow, a new subdirectory that cannot be watched), to
// the callback, except the opens and closes without writing, which are only counted (one that
// ends the hold on a file writers() had answered was held is delivered). watch(), unwatch(),
// directory_count() and writers() may be called from any thread.

#include <sys/inotify.h>

#include <array>
#include <atomic>
#include <chrono>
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
  using Clock = std::chrono::steady_clock;
  // The deepest level below a root that is watched.
  static constexpr int kMaxDepth = 63;
  // How long a doubtful hold lasts after the last event that named its file.
  static constexpr std::chrono::seconds kQuiet{60};
  // A creator's open follows its file's creation at once; a later first open is not the maker's
  // (a file made by link() is opened, if ever, by another program).
  static constexpr std::chrono::seconds kCreatorOpen{1};
  // A close this soon after an open most likely ends that open: a glance, or this process's own
  // probe, rather than several descriptors held for a while and closed together.
  static constexpr std::chrono::seconds kBriefUse{1};

  // Fails with the system's error when inotify, the eventfd or the reader thread cannot be had
  // (the inotify instance limit names the fs.inotify.max_user_instances setting). `quiet` is for
  // tests that cannot wait kQuiet.
  static model::Result<std::unique_ptr<InotifyWatcher>> create(WatchCallback callback, Clock::duration quiet = kQuiet);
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
    unsigned opens = 0;              // opens not closed since, as counted
    bool written = false;            // modified and not closed for writing since
    bool created = false;            // made by an open not closed for writing since
    bool wrote = false;              // written, closed for writing or created since `opens` last rose from zero
    bool doubtful = false;           // `opens` rests on a close that may have stood for several
    bool doubtful_creation = false;  // `created` rests on a close that may have been the creator's
    bool reported = false;           // writers() answered that it is held: its release is delivered
    Clock::time_point last;          // the last event that named it, but for glances
    Clock::time_point opened;        // its last open
    Clock::time_point before_open;   // `last` before that open
    // Present (a writer proven), Open (only the count), or Unknown.
    Writers holder() const;
  };
  struct Directory {
    std::string path;
    std::set<std::string> roots;      // the watched roots this directory belongs to
    std::map<std::string, Use> uses;  // the entries held, by name
  };

  InotifyWatcher(UniqueFd inotify_fd, UniqueFd wake_fd, WatchCallback callback, Clock::duration quiet);
  void read_events();
  void wake_reader() const;
  // Reads and handles every event queued now, appending what is to be delivered. Returns the
  // system's error of the read, or 0.
  int take_events(std::vector<model::Result<WatchEvent>>& deliveries) QUORREL_REQUIRES(mutex_);
  void take_event(const inotify_event& event, std::vector<model::Result<WatchEvent>>& deliveries)
      QUORREL_REQUIRES(mutex_);
  // Follows the use of the entry `name` of `dir` through one event; false when the event is only
  // counted and not delivered.
  bool note_use(int wd, Directory& dir, const char* name, uint32_t mask, uint32_t cookie) QUORREL_REQUIRES(mutex_);
  // Whether the entry `name` of the directory `wd` was created within kCreatorOpen; forgets it.
  bool just_created(int wd, const char* name, Clock::time_point now) QUORREL_REQUIRES(mutex_);
  // Drops a doubtful hold whose file has been quiet for `quiet_`.
  void expire(Use& use, Clock::time_point now) const;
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
  const Clock::duration quiet_;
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
  // The files created lately, by their directory's watch descriptor and name, and when: the first
  // open of one soon after is its creator's. Other programs' events may come in between.
  struct Creation {
    int wd;
    std::string name;
    Clock::time_point at;
  };
  std::vector<Creation> creations_ QUORREL_GUARDED_BY(mutex_);
  // What writers() read and the reader thread is still to deliver.
  std::vector<model::Result<WatchEvent>> pending_ QUORREL_GUARDED_BY(mutex_);
  alignas(inotify_event) std::array<char, 64 * 1024> buffer_ QUORREL_GUARDED_BY(mutex_){};
  std::thread reader_;
};

}  // namespace platform
