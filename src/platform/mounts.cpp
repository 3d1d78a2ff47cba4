#include "platform/mounts.hpp"

#include <fcntl.h>
#include <libmount.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <memory>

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

std::optional<std::string> unmounted_mount_point(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  Table mounts = mount_list();
  if (!mounts) return std::nullopt;
  std::vector<std::string> points;
  if (Table table = file_system_table()) {
    each_entry(table.get(), [&](libmnt_fs* fs) {
      const std::string_view target = text_of(mnt_fs_get_target(fs));
      if (mnt_fs_is_swaparea(fs) || !target.starts_with('/')) return;
      points.push_back(point_form(target));
    });
  }
  each_entry(mounts.get(), [&](libmnt_fs* fs) {
    if (is_automount(fs)) points.push_back(point_form(text_of(mnt_fs_get_target(fs))));
  });
  // The outermost missing volume is the one to name: whatever lies inside it is missing with it.
  std::optional<std::string> missing;
  for (const std::string& point : points) {
    if (point == "/" || !at_or_inside(path, point) || has_volume(mounts.get(), point)) continue;
    if (missing && missing->size() <= point.size()) continue;
    missing = point;
  }
  if (!missing) return std::nullopt;
  // An automount point mounts its volume when it is reached; only if that fails is it missing.
  bool automount = false;
  each_entry(mounts.get(), [&](libmnt_fs* fs) {
    automount = automount || (is_automount(fs) && point_form(text_of(mnt_fs_get_target(fs))) == *missing);
  });
  if (!automount) return missing;
  UniqueFd reached(::open(missing->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (reached) {
    if (Table again = mount_list(); again && has_volume(again.get(), *missing)) return std::nullopt;
  }
  return missing;
}

}  // namespace platform
