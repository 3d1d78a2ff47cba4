#pragma once
// Native file-system change notification: the interface the engine's worker uses.
//
// A watcher delivers notifications for the directories it was told to watch to one callback, on
// the watcher's own thread. A notification says only that something changed; receivers are
// expected to rescan rather than trust its content. Errors the watcher meets on its own (a queue
// overflow, a new subdirectory that cannot be watched) reach the callback as errors; errors of a
// watch or unwatch call are that call's result.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "model/error.hpp"
#include "platform/lease.hpp"

namespace platform {

struct WatchEvent {
  std::string path;  // the directory, or the entry inside it, that changed
  // Set when `path` is a watched root whose own directory was deleted, moved away or unmounted.
  // The watcher has stopped watching it by then (unwatching it fails as for any unknown path),
  // and a new watch() of the path watches whatever directory stands there at that moment.
  bool root_lost = false;
};

// Called on the watcher's thread, never after the watcher's destructor has returned. It must not
// call back into the watcher.
using WatchCallback = std::function<void(const model::Result<WatchEvent>&)>;

class Watcher {
 public:
  virtual ~Watcher() = default;  // stops notification and waits for the callback to return

  // Starts watching the directory at `path` (an absolute canonical path); with `recursive`, also
  // every subdirectory, including those that appear later. Watching a path again replaces its
  // recursion setting. On failure nothing of this call stays watched.
  virtual model::Status watch(const std::string& path, bool recursive) = 0;
  // Stops watching a path given to watch(); an error for any other path.
  virtual model::Status unwatch(const std::string& path) = 0;
  // How many directories are under notification now.
  virtual std::size_t directory_count() const = 0;
  // Whether some process is still working on the file at `path` (an entry of a watched
  // directory), as far as the notifications so far tell: Present when a writer was seen (the file
  // modified, or created, and not closed for writing since); Open when it was only seen opened and
  // not closed since, for reading or for writing; otherwise Unknown, never None, since a process
  // that opened the file before the watch began leaves no trace until it acts. This is the
  // evidence left where the kernel grants no lease (another user's file). This process's own
  // descriptors count as any other's: ask when none of them is open. Any thread may call; a
  // watcher without such notifications answers Unknown.
  virtual Writers writers(const std::string& /*path*/) { return Writers::Unknown; }
};

using WatcherFactory = std::function<model::Result<std::unique_ptr<Watcher>>(WatchCallback)>;

// The platform's watcher (inotify on Linux).
model::Result<std::unique_ptr<Watcher>> native_watcher(WatchCallback callback);

}  // namespace platform
