#include "platform/mounts.hpp"

#include <fcntl.h>
#include <libmount.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <tuple>

#include "model/plain_mutex.hpp"
#include "platform/fd.hpp"

namespace platform {
namespace {

struct TableDeleter {
  void operator()(libmnt_table* table) const noexcept { mnt_unref_table(table); }
};
struct IterDeleter {
  void operator()(libmnt_iter* iter) const noexcept { mnt_free_iter(iter); }
};
using Table = std::unique_ptr<libmnt_table, TableDeleter>;
using Iter = std::unique_ptr<libmnt_iter, IterDeleter>;

// The kernel's mount list of this process (/proc/self/mountinfo); null when it cannot be read.
Table mount_list() {
  Table table(mnt_new_table());
  if (!table || mnt_table_parse_mtab(table.get(), nullptr) != 0) return nullptr;
  return table;
}

// The file-system table; null when it cannot be read (a missing table is an empty one).
Table file_system_table() {
  Table table(mnt_new_table());
  if (!table) return nullptr;
  const char* injected = std::getenv("QUORREL_FSTAB");
  const char* path = injected != nullptr && injected[0] != '\0' ? injected : nullptr;
  if (mnt_table_parse_fstab(table.get(), path) != 0) return nullptr;
  return table;
}

template <class Visit>
void each_entry(libmnt_table* table, Visit visit) {
  Iter iter(mnt_new_iter(MNT_ITER_FORWARD));
  if (!iter) return;
  libmnt_fs* fs = nullptr;
  while (mnt_table_next_fs(table, iter.get(), &fs) == 0) visit(fs);
}

std::string_view text_of(const char* text) { return text == nullptr ? std::string_view() : std::string_view(text); }

bool is_automount(libmnt_fs* fs) { return text_of(mnt_fs_get_fstype(fs)) == "autofs"; }

// A mount point's text as compared: without trailing slashes.
std::string point_form(std::string_view target) {
  std::string out(target);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// True when `path` is `point` or lies inside it, by components.
bool at_or_inside(std::string_view path, std::string_view point) {
  if (point == "/") return true;
  return path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
}

// True when a volume (not an automount trap) is mounted at `point` now.
bool has_volume(libmnt_table* mounts, std::string_view point) {
  bool found = false;
  each_entry(mounts, [&](libmnt_fs* fs) {
    if (!found && !is_automount(fs) && point_form(text_of(mnt_fs_get_target(fs))) == point) found = true;
  });
  return found;
}

}  // namespace

std::vector<MountedVolume> mounted_volumes() {
  std::vector<MountedVolume> out;
  Table mounts = mount_list();
  if (!mounts) return out;
  each_entry(mounts.get(), [&](libmnt_fs* fs) {
    const std::string_view target = text_of(mnt_fs_get_target(fs));
    if (text_of(mnt_fs_get_root(fs)) != "/" || is_automount(fs) || !target.starts_with('/')) return;
    out.push_back({mnt_fs_get_devno(fs), point_form(target)});
  });
  return out;
}

namespace {

// What unmounted_mount_point needs of both tables, read once and kept: it is asked twice for every
// filed file, and reading them costs far more than the filing's own checks. The mount list is read
// again once the kernel reports a mount or unmount in this namespace (POLLPRI on an open
// /proc/self/mountinfo, raised once for each change after the file was opened); the file-system
// table once its file is another or changed.
class MountPoints {
 public:
  struct Found {
    std::optional<std::string> missing;
    bool automount = false;
  };

  // The outermost mount point at or above `path` whose volume is not mounted, and whether it is
  // an automount point; no point when a table cannot be read.
  Found find(std::string_view path) {
    model::MutexHold hold(mutex_);
    if (!refresh()) return {};
    Found found;
    // The outermost missing volume is the one to name: whatever lies inside it is missing with it.
    for (const std::string& point : expected_) {
      if (point == "/" || !at_or_inside(path, point) || mounted_.contains(point)) continue;
      if (found.missing && found.missing->size() <= point.size()) continue;
      found.missing = point;
    }
    if (found.missing) found.automount = automounts_.contains(*found.missing);
    return found;
  }

 private:
  // The file-system table's file as last read: its path and what stat says of it (a missing file
  // is an empty table, told by an error number).
  using TableFile = std::tuple<std::string, int, dev_t, ino_t, off_t, long, long, long, long>;

  static TableFile table_file() {
    const char* injected = std::getenv("QUORREL_FSTAB");
    std::string path = injected != nullptr && injected[0] != '\0' ? injected : mnt_get_fstab_path();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {std::move(path), errno, 0, 0, 0, 0, 0, 0, 0};
    return {std::move(path),    0,
            st.st_dev,          st.st_ino,
            st.st_size,         st.st_mtim.tv_sec,
            st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
            st.st_ctim.tv_nsec};
  }

  bool mount_list_changed() QUORREL_REQUIRES(mutex_) {
    if (!watch_) return true;
    pollfd event{.fd = watch_.get(), .events = POLLPRI, .revents = 0};
    return ::poll(&event, 1, 0) != 0 && (event.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0;
  }

  bool refresh() QUORREL_REQUIRES(mutex_) {
    TableFile file = table_file();
    if (read_ && !mount_list_changed() && file == file_) return true;
    read_ = false;
    // Opened before the list is read, so a change while it is read is reported on the next call.
    if (!watch_) watch_ = UniqueFd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    Table mounts = mount_list();
    if (!mounts) return false;
    // Read into locals: the lock analysis cannot see that the callbacks run within this call.
    std::vector<std::string> expected;
    std::set<std::string> mounted;
    std::set<std::string> automounts;
    if (Table table = file_system_table()) {
      each_entry(table.get(), [&](libmnt_fs* fs) {
        const std::string_view target = text_of(mnt_fs_get_target(fs));
        if (mnt_fs_is_swaparea(fs) || !target.starts_with('/')) return;
        expected.push_back(point_form(target));
      });
    }
    each_entry(mounts.get(), [&](libmnt_fs* fs) {
      std::string point = point_form(text_of(mnt_fs_get_target(fs)));
      if (is_automount(fs)) {
        expected.push_back(point);
        automounts.insert(std::move(point));
      } else {
        mounted.insert(std::move(point));
      }
    });
    expected_ = std::move(expected);
    mounted_ = std::move(mounted);
    automounts_ = std::move(automounts);
    file_ = std::move(file);
    read_ = true;
    return true;
  }

  model::PlainMutex mutex_;
  bool read_ QUORREL_GUARDED_BY(mutex_) = false;
  UniqueFd watch_ QUORREL_GUARDED_BY(mutex_);
  TableFile file_ QUORREL_GUARDED_BY(mutex_);
  // The table's mount points, then the automount points.
  std::vector<std::string> expected_ QUORREL_GUARDED_BY(mutex_);
  // Where a volume (not an automount trap) is mounted.
  std::set<std::string> mounted_ QUORREL_GUARDED_BY(mutex_);
  std::set<std::string> automounts_ QUORREL_GUARDED_BY(mutex_);
};

}  // namespace

std::optional<std::string> unmounted_mount_point(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  static MountPoints points;
  MountPoints::Found found = points.find(path);
  if (!found.missing || !found.automount) return found.missing;
  // An automount point mounts its volume when it is reached; only if that fails is it missing.
  // Reached outside the kept tables' lock, as mounting may take a while.
  UniqueFd reached(::open(found.missing->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (reached) {
    if (Table again = mount_list(); again && has_volume(again.get(), *found.missing)) return std::nullopt;
  }
  return found.missing;
}

}  // namespace platform
