#pragma once
// The file-system table and the kernel's mount list, read with libmount: which volumes are mounted
// where, and which mount points the system expects a volume at.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A mounted file system whose own top directory is mounted (not a bind mount of a folder inside it).
struct MountedVolume {
  dev_t device = 0;
  std::string top;
};

// Every such volume in this process's mount list, in mount order; empty when the list cannot be
// read. Reads the list only: no mounted file system is touched, so a hung network volume cannot
// block the caller. Any thread.
std::vector<MountedVolume> mounted_volumes();

// The mount point that the absolute, canonical `path` is or lies inside, where a volume belongs
// but none is mounted now: a mount point of the file-system table, or an automount point that
// reaching did not mount. Until its volume is mounted such a folder is an ordinary folder of the
// volume below it, and files put there vanish from sight once the volume is mounted again. None
// when every such mount point above `path` has its volume, or when the table cannot be read.
// The table is $QUORREL_FSTAB when that is set, otherwise /etc/fstab. Both tables are kept between
// calls and read again once they changed (a mount or unmount, the table's file rewritten or
// another one named). An automount point is reached (which asks for its volume) only when `path`
// lies at or inside it. Any thread.
std::optional<std::string> unmounted_mount_point(std::string_view path);

}  // namespace platform
