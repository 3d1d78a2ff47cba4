#include "platform/inotify_watcher.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "platform/dir_stream.hpp"

namespace platform {
namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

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

model::Result<std::unique_ptr<InotifyWatcher>> InotifyWatcher::create(WatchCallback callback) {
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
  UniqueFd stop_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!stop_fd) {
    int err = errno;
    return model::fail(model::Error::from_errno("Cannot start file-system notification", err));
  }
  std::unique_ptr<InotifyWatcher> watcher(
      new InotifyWatcher(std::move(inotify_fd), std::move(stop_fd), std::move(callback)));
  try {
    watcher->reader_ = std::thread([raw = watcher.get()] { raw->read_events(); });
  } catch (const std::system_error& e) {
    return model::fail(model::Error::from_errno("Cannot start file-system notification", e.code().value()));
  }
  return watcher;
}

InotifyWatcher::InotifyWatcher(UniqueFd inotify_fd, UniqueFd stop_fd, WatchCallback callback)
    : inotify_fd_(std::move(inotify_fd)), stop_fd_(std::move(stop_fd)), callback_(std::move(callback)) {}

InotifyWatcher::~InotifyWatcher() {
  if (reader_.joinable()) {
    uint64_t one = 1;
    // An eventfd write fails only when its counter would overflow, which one write cannot do.
    [[maybe_unused]] ssize_t n = ::write(stop_fd_.get(), &one, sizeof one);
    reader_.join();
  }
}

std::size_t InotifyWatcher::directory_count() const {
  model::MutexHold hold(mutex_);
  return directories_.size();
}

Writers InotifyWatcher::writers(const std::string& path) const {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return Writers::Unknown;
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  model::MutexHold hold(mutex_);
  // A walk over the watched directories: asked only for files the kernel would not lease.
  for (const auto& [wd, entry] : directories_) {
    if (entry.path == dir) return entry.written.contains(name) ? Writers::Present : Writers::Unknown;
  }
  return Writers::Unknown;
}

void InotifyWatcher::note_writes(Directory& dir, const char* name, uint32_t mask, uint32_t cookie) {
  if ((mask & IN_MODIFY) != 0) dir.written.insert(name);
  // A new entry under the name is another file: its own writes will tell. An entry created by a
  // link, or an open without writing, is never closed for writing, so creation alone says nothing.
  if ((mask & (IN_CLOSE_WRITE | IN_DELETE | IN_CREATE)) != 0) dir.written.erase(name);
  if ((mask & IN_MOVED_FROM) != 0) {
    moved_cookie_ = cookie;
    moved_written_ = dir.written.erase(name) != 0;
  }
  if ((mask & IN_MOVED_TO) != 0) {
    if (cookie == moved_cookie_ && moved_written_) {
      dir.written.insert(name);
    } else {
      dir.written.erase(name);
    }
    moved_written_ = false;
  }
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
  alignas(inotify_event) char buffer[64 * 1024];
  pollfd fds[2] = {{inotify_fd_.get(), POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      callback_(model::fail(model::Error::from_errno("File-system notification stopped", errno)));
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    ssize_t length = ::read(inotify_fd_.get(), buffer, sizeof buffer);
    if (length < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      callback_(model::fail(model::Error::from_errno("File-system notification stopped", errno)));
      return;
    }

    std::vector<model::Result<WatchEvent>> deliveries;
    {
      model::MutexHold hold(mutex_);
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_Q_OVERFLOW) != 0) {
          // Lost closes would leave files marked as written for good: what was known goes, and
          // files are judged by the settling time alone until they are written again.
          for (auto& [wd, entry] : directories_) entry.written.clear();
          moved_written_ = false;
          deliveries.push_back(
              model::fail("The file-system event queue overflowed; changes are found by rescanning (raise the "
                          "fs.inotify.max_queued_events setting to avoid this)"));
          continue;
        }
        auto it = directories_.find(event->wd);
        if (it == directories_.end()) continue;  // a watch removed while its events were queued
        std::string dir = it->second.path;
        std::string path = event->len > 0 && event->name[0] != '\0' ? join(dir, event->name) : dir;
        if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
          // The directory of a root is gone from its path: the kernel's watch follows the moved
          // directory or ends, so the root is dropped whole and its owner told to watch again.
          std::vector<std::string> lost;
          for (const auto& [root, entry] : roots_) {
            if (entry.wd == event->wd) lost.push_back(root);
          }
          for (const auto& root : lost) {
            roots_.erase(root);
            release_root(root);
            deliveries.push_back(WatchEvent{root, true});
          }
          it = directories_.find(event->wd);
          if (it == directories_.end()) continue;
        }
        if ((event->mask & IN_ISDIR) == 0 && event->len > 0 && event->name[0] != '\0') {
          note_writes(it->second, event->name, event->mask, event->cookie);
        }
        if ((event->mask & IN_IGNORED) != 0) {
          directories_.erase(it);
        } else if ((event->mask & IN_ISDIR) != 0 && (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 &&
                   event->name[0] != '.') {
          std::set<std::string> owners = it->second.roots;
          for (const auto& root : owners) {
            auto root_it = roots_.find(root);
            if (root_it == roots_.end() || !root_it->second.recursive) continue;
            int depth = depth_below(path, root);
            if (depth > kMaxDepth) continue;
            std::vector<int> added;
            if (auto ok = add_tree(root, true, path, depth, added); !ok)
              deliveries.push_back(std::unexpected(ok.error()));
          }
        } else if ((event->mask & IN_ISDIR) != 0 && (event->mask & IN_MOVED_FROM) != 0) {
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
    }
    for (const auto& delivery : deliveries) callback_(delivery);
  }
}

}  // namespace platform
