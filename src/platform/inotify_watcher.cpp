#include "platform/inotify_watcher.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/dir_stream.hpp"

namespace platform {
namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE |
                           IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                           IN_EXCL_UNLINK;

// Opens and closes without writing come with every read of every file, this process's own scans
// and probes included: they only keep count, and wake no one unless a file reported as still
// open is closed by its last opener.
constexpr uint32_t kCountedOnly = IN_OPEN | IN_CLOSE_NOWRITE;

// Creations waiting for their creator's open: far more than programs make at the same instant.
constexpr std::size_t kCreationsKept = 64;

model::Error watch_error(const std::string& dir, int err) {
  if (err == ENOSPC) {
    return model::Error::from_errno(
        "Cannot watch " + dir + "; the inotify watch limit is reached (raise the fs.inotify.max_user_watches setting)",
        err);
  }
  return model::Error::from_errno("Cannot watch " + dir, err);
}

// True when `path` is `base` or lies beneath it.
bool at_or_below(const std::string& path, const std::string& base) {
  return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                          (base.back() == '/' || path[base.size()] == '/'));
}

std::string join(const std::string& dir, const char* name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

int depth_below(const std::string& path, const std::string& root) {
  int depth = 0;
  for (std::size_t i = root.size(); i < path.size(); ++i) {
    if (path[i] == '/') ++depth;
  }
  return root == "/" ? depth + 1 : depth;
}

}  // namespace

model::Result<std::unique_ptr<Watcher>> native_watcher(WatchCallback callback) {
  auto watcher = InotifyWatcher::create(std::move(callback));
  if (!watcher) return std::unexpected(std::move(watcher.error()));
  return std::unique_ptr<Watcher>(std::move(*watcher));
}

model::Result<std::unique_ptr<InotifyWatcher>> InotifyWatcher::create(WatchCallback callback, Clock::duration quiet) {
  UniqueFd inotify_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify_fd) {
    int err = errno;
    if (err == EMFILE) {
      return model::fail(model::Error::from_errno(
          "Cannot start file-system notification; the inotify instance limit is reached (raise the "
          "fs.inotify.max_user_instances setting)",
          err));
    }
    return model::fail(model::Error::from_errno("Cannot start file-system notification", err));
  }
  UniqueFd wake_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake_fd) {
    int err = errno;
    return model::fail(model::Error::from_errno("Cannot start file-system notification", err));
  }
  std::unique_ptr<InotifyWatcher> watcher(
      new InotifyWatcher(std::move(inotify_fd), std::move(wake_fd), std::move(callback), quiet));
  try {
    watcher->reader_ = std::thread([raw = watcher.get()] { raw->read_events(); });
  } catch (const std::system_error& e) {
    return model::fail(model::Error::from_errno("Cannot start file-system notification", e.code().value()));
  }
  return watcher;
}

InotifyWatcher::InotifyWatcher(UniqueFd inotify_fd, UniqueFd wake_fd, WatchCallback callback, Clock::duration quiet)
    : inotify_fd_(std::move(inotify_fd)), wake_fd_(std::move(wake_fd)), callback_(std::move(callback)), quiet_(quiet) {}

InotifyWatcher::~InotifyWatcher() {
  if (reader_.joinable()) {
    stopping_ = true;
    wake_reader();
    reader_.join();
  }
}

void InotifyWatcher::wake_reader() const {
  uint64_t one = 1;
  // An eventfd write fails only when its counter would overflow, which it cannot do here: the
  // reader reads it back to zero each time it wakes.
  [[maybe_unused]] ssize_t n = ::write(wake_fd_.get(), &one, sizeof one);
}

std::size_t InotifyWatcher::directory_count() const {
  model::MutexHold hold(mutex_);
  return directories_.size();
}

Writers InotifyWatcher::writers(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return Writers::Unknown;
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  model::MutexHold hold(mutex_);
  // Every event the kernel has queued so far counts, the opens and closes of this process's own
  // probes among them: a probe closed before this call is then seen closed, whatever the reader
  // thread's delay. What this reading delivers goes out through the reader thread.
  const std::size_t waiting = pending_.size();
  if (int err = take_events(pending_); err != 0) {
    pending_.push_back(model::fail(model::Error::from_errno("File-system notification stopped", err)));
  }
  if (pending_.size() != waiting) wake_reader();
  // A walk over the watched directories: asked only for files the kernel would not lease.
  const Clock::time_point now = Clock::now();
  for (auto& [wd, entry] : directories_) {
    if (entry.path != dir) continue;
    auto it = entry.uses.find(name);
    if (it == entry.uses.end()) return Writers::Unknown;
    expire(it->second, now);
    const Writers holder = it->second.holder();
    if (holder == Writers::Unknown) {
      entry.uses.erase(it);
    } else {
      it->second.reported = true;
    }
    return holder;
  }
  return Writers::Unknown;
}

Writers InotifyWatcher::Use::holder() const {
  if (written || created) return Writers::Present;
  return opens > 0 ? Writers::Open : Writers::Unknown;
}

void InotifyWatcher::expire(Use& use, Clock::time_point now) const {
  if (!(use.doubtful || use.doubtful_creation) || now - use.last < quiet_) return;
  if (std::exchange(use.doubtful, false)) use.opens = 0;
  if (std::exchange(use.doubtful_creation, false)) use.created = false;
  if (use.opens == 0) use.wrote = use.written || use.created;
}

bool InotifyWatcher::just_created(int wd, const char* name, Clock::time_point now) {
  std::erase_if(creations_, [&](const Creation& made) { return now - made.at >= kCreatorOpen; });
  auto it = std::ranges::find_if(creations_, [&](const Creation& made) { return made.wd == wd && made.name == name; });
  if (it == creations_.end()) return false;
  creations_.erase(it);
  return true;
}

bool InotifyWatcher::note_use(int wd, Directory& dir, const char* name, uint32_t mask, uint32_t cookie) {
  const Clock::time_point now = Clock::now();
  if ((mask & (IN_DELETE | IN_CREATE)) != 0) {
    // A new entry under the name is another file: its own opens and writes will tell. An entry
    // made by a link is never opened by its maker, so its creation alone says nothing; one made
    // by an open is opened at once.
    dir.uses.erase(name);
    (void)just_created(wd, name, now);
    if ((mask & IN_CREATE) != 0) {
      // Files made without an open (links, nodes) would otherwise pile up when made by thousands.
      if (creations_.size() >= kCreationsKept) creations_.erase(creations_.begin());
      creations_.push_back(Creation{.wd = wd, .name = name, .at = now});
    }
    return true;
  }
  if ((mask & IN_MOVED_FROM) != 0) {
    auto it = dir.uses.find(name);
    moved_cookie_ = cookie;
    moved_use_ = it == dir.uses.end() ? Use{} : it->second;
    if (it != dir.uses.end()) dir.uses.erase(it);
    return true;
  }
  if ((mask & IN_MOVED_TO) != 0) {
    if (cookie == moved_cookie_ && moved_use_.holder() != Writers::Unknown) {
      dir.uses[name] = moved_use_;
    } else {
      dir.uses.erase(name);
    }
    moved_use_ = Use{};
    return true;
  }
  if ((mask & (IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) == 0) return true;
  Use& use = dir.uses[name];
  const bool was_held = use.holder() != Writers::Unknown;
  expire(use, now);
  const Clock::time_point previous = use.last;
  use.last = now;
  if ((mask & IN_OPEN) != 0) {
    if (use.opens == 0) {
      // A count risen from zero again is a fresh one.
      use.wrote = use.written || use.created;
      use.doubtful = false;
    }
    ++use.opens;
    if (just_created(wd, name, now) && use.opens == 1) use.created = use.wrote = true;
    use.opened = now;
    use.before_open = previous;
  }
  if ((mask & IN_MODIFY) != 0) use.written = use.wrote = true;
  if ((mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0) {
    const bool for_writing = (mask & IN_CLOSE_WRITE) != 0;
    if (for_writing) {
      use.written = use.created = use.doubtful_creation = false;
      use.wrote = true;
    }
    const bool brief = now - use.opened < kBriefUse;
    if (use.opens > 1 && (brief || use.wrote)) {
      // This close may stand for several: the count is kept, for the quiet time. Right after an
      // open it most likely ends that one (a glance, this process's own probe); otherwise the file
      // has been written, so it may be again.
      --use.opens;
      use.doubtful = true;
      // A glance, opened and closed with nothing in between, is no sign of anyone at work.
      if (brief && !for_writing && previous == use.opened) use.last = use.before_open;
    } else if (use.opens > 1) {
      // Only readers so far, long after the last open: whatever this close stood for, the rest
      // are readers too, or show nothing of themselves, like an open from before the watch.
      use.opens = 0;
    } else {
      // A close whose open came before the watch, or was merged with another, finds no count.
      // A reader's close of a file whose creator has not closed it for writing is the creator's
      // own when it made the file read-only (flock(1) does), or a reader's whose open merged
      // with the creator's.
      if (use.opens == 1 && !for_writing && use.created) use.doubtful_creation = true;
      use.opens = 0;
    }
  }
  const bool held = use.holder() != Writers::Unknown;
  const bool released = was_held && !held && use.reported;
  if (!held) dir.uses.erase(name);
  return (mask & kCountedOnly) == 0 || released;
}

model::Status InotifyWatcher::add_tree(const std::string& root, bool recursive, const std::string& dir, int depth,
                                       std::vector<int>& added, int* top) {
  int wd = ::inotify_add_watch(inotify_fd_.get(), dir.c_str(), kMask);
  if (wd < 0) {
    int err = errno;
    // A subdirectory that went away (or was replaced by something else) while being added is
    // simply not there to watch; the root itself must be.
    if (depth > 0 && (err == ENOENT || err == ENOTDIR)) return {};
    return std::unexpected(watch_error(dir, err));
  }
  if (top != nullptr) *top = wd;
  Directory& entry = directories_[wd];
  entry.path = dir;  // a directory moved within the tree keeps its descriptor under its new path
  if (entry.roots.insert(root).second) added.push_back(wd);
  if (!recursive || depth >= kMaxDepth) return {};

  auto stream = DirStream::open(dir);
  if (!stream) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return {};
    return std::unexpected(model::Error::from_errno("Cannot watch " + dir, err));
  }
  std::vector<std::string> children;
  errno = 0;
  while (dirent* item = ::readdir(stream.get())) {
    if (item->d_name[0] == '.') continue;  // ".", ".." and hidden directories are never scanned
    bool is_dir = item->d_type == DT_DIR;
    if (item->d_type == DT_UNKNOWN) {
      struct stat st;
      std::string child = join(dir, item->d_name);
      is_dir = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) children.push_back(join(dir, item->d_name));
    errno = 0;
  }
  if (errno != 0) return std::unexpected(model::Error::from_errno("Cannot watch " + dir, errno));
  for (const auto& child : children) {
    if (auto ok = add_tree(root, recursive, child, depth + 1, added); !ok) return ok;
  }
  return {};
}

int InotifyWatcher::release_root(const std::string& root) {
  int first_error = 0;
  for (auto it = directories_.begin(); it != directories_.end();) {
    int wd = (it++)->first;  // release() may erase the entry
    if (int err = release(wd, root); err != 0 && first_error == 0) first_error = err;
  }
  return first_error;
}

int InotifyWatcher::release(int wd, const std::string& root) {
  auto it = directories_.find(wd);
  if (it == directories_.end()) return 0;
  it->second.roots.erase(root);
  if (!it->second.roots.empty()) return 0;
  directories_.erase(it);
  // EINVAL: the kernel dropped the watch already (the directory was deleted); its IN_IGNORED
  // event is still on its way and will find nothing.
  if (::inotify_rm_watch(inotify_fd_.get(), wd) != 0 && errno != EINVAL) return errno;
  return 0;
}

model::Status InotifyWatcher::watch(const std::string& path, bool recursive) {
  model::MutexHold hold(mutex_);
  if (roots_.erase(path) != 0) release_root(path);
  std::vector<int> added;
  int top = -1;
  if (auto ok = add_tree(path, recursive, path, 0, added, &top); !ok) {
    for (int wd : added) release(wd, path);
    return ok;
  }
  roots_[path] = Root{recursive, top};
  return {};
}

model::Status InotifyWatcher::unwatch(const std::string& path) {
  model::MutexHold hold(mutex_);
  if (roots_.erase(path) == 0) return model::fail("The directory is not watched.");
  if (int err = release_root(path); err != 0) return model::fail(model::Error::system(err));
  return {};
}

void InotifyWatcher::read_events() {
  pollfd fds[2] = {{inotify_fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      callback_(model::fail(model::Error::from_errno("File-system notification stopped", errno)));
      return;
    }
    if (fds[1].revents != 0) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(wake_fd_.get(), &count, sizeof count);
      if (stopping_) return;
    }
    std::vector<model::Result<WatchEvent>> deliveries;
    int err = 0;
    {
      model::MutexHold hold(mutex_);
      // What a query read first is older than what is read now.
      deliveries = std::exchange(pending_, {});
      err = take_events(deliveries);
    }
    for (const auto& delivery : deliveries) callback_(delivery);
    if (err != 0) {
      callback_(model::fail(model::Error::from_errno("File-system notification stopped", err)));
      return;
    }
  }
}

int InotifyWatcher::take_events(std::vector<model::Result<WatchEvent>>& deliveries) {
  for (;;) {
    ssize_t length = ::read(inotify_fd_.get(), buffer_.data(), buffer_.size());
    if (length < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN ? 0 : errno;
    }
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer_.data() + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      take_event(*event, deliveries);
    }
  }
}

void InotifyWatcher::take_event(const inotify_event& event, std::vector<model::Result<WatchEvent>>& deliveries) {
  if ((event.mask & IN_Q_OVERFLOW) != 0) {
    // Lost closes would leave files marked as open for good: what was known goes, and files are
    // judged by the settling time alone until they are opened or written again.
    for (auto& [wd, entry] : directories_) entry.uses.clear();
    moved_use_ = Use{};
    creations_.clear();
    deliveries.push_back(
        model::fail("The file-system event queue overflowed; changes are found by rescanning (raise the "
                    "fs.inotify.max_queued_events setting to avoid this)"));
    return;
  }
  auto it = directories_.find(event.wd);
  if (it == directories_.end()) return;  // a watch removed while its events were queued
  const bool named = event.len > 0 && event.name[0] != '\0';
  if ((event.mask & kCountedOnly) != 0 && ((event.mask & IN_ISDIR) != 0 || !named)) {
    return;  // a directory read, the scans' own among them
  }
  std::string dir = it->second.path;
  std::string path = named ? join(dir, event.name) : dir;
  if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
    // The directory of a root is gone from its path: the kernel's watch follows the moved
    // directory or ends, so the root is dropped whole and its owner told to watch again.
    std::vector<std::string> lost;
    for (const auto& [root, entry] : roots_) {
      if (entry.wd == event.wd) lost.push_back(root);
    }
    for (const auto& root : lost) {
      roots_.erase(root);
      release_root(root);
      deliveries.push_back(WatchEvent{root, true});
    }
    it = directories_.find(event.wd);
    if (it == directories_.end()) return;
  }
  if ((event.mask & IN_ISDIR) == 0 && named) {
    if (!note_use(event.wd, it->second, event.name, event.mask, event.cookie)) return;
  }
  if ((event.mask & IN_IGNORED) != 0) {
    directories_.erase(it);
  } else if ((event.mask & IN_ISDIR) != 0 && (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0 && event.name[0] != '.') {
    std::set<std::string> owners = it->second.roots;
    for (const auto& root : owners) {
      auto root_it = roots_.find(root);
      if (root_it == roots_.end() || !root_it->second.recursive) continue;
      int depth = depth_below(path, root);
      if (depth > kMaxDepth) continue;
      std::vector<int> added;
      if (auto ok = add_tree(root, true, path, depth, added); !ok) deliveries.push_back(std::unexpected(ok.error()));
    }
  } else if ((event.mask & IN_ISDIR) != 0 && (event.mask & IN_MOVED_FROM) != 0) {
    // The subtree left this place: drop it from every root it was reached through. A root
    // that itself moved keeps following its directory until its owner unwatches it.
    for (auto d = directories_.begin(); d != directories_.end();) {
      int wd = d->first;
      Directory& entry = (d++)->second;
      if (!at_or_below(entry.path, path)) continue;
      std::vector<std::string> leaving;
      for (const auto& root : entry.roots) {
        if (!at_or_below(root, path)) leaving.push_back(root);
      }
      for (const auto& root : leaving) release(wd, root);
    }
  }
  deliveries.push_back(WatchEvent{std::move(path)});
}

}  // namespace platform
