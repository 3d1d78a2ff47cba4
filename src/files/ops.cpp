#include "files/ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "files/path_text.hpp"
#include "files/render.hpp"
#include "files/scan.hpp"
#include "model/paths.hpp"
#include "model/text.hpp"
#include "platform/directory.hpp"
#include "platform/fd.hpp"
#include "platform/file_data.hpp"
#include "platform/lease.hpp"
#include "platform/mounts.hpp"
#include "platform/rename.hpp"
#include "platform/tempfile.hpp"
#include "platform/trash.hpp"
#include "platform/xattr.hpp"

namespace files {
namespace {

constexpr size_t kChunk = 128 * 1024;
// A source that must be put back while its name is taken gets the first free numbered name.
constexpr int kMaxPutBackNumber = 9999;
// Private names tried before giving up on a directory where all are taken.
constexpr int kPrivateNameAttempts = 100;
// The longest folder path the path rules accept, in bytes.
constexpr size_t kMaxPathBytes = 4096;
constexpr std::string_view kChangedToLink = "The destination directory changed to a symbolic link.";

std::string shown(std::string_view path) { return model::lossy_utf8(path); }

std::unexpected<model::Error> system_error(int err) { return std::unexpected(model::Error::system(err)); }

// The version of the file behind an open descriptor, in fingerprint form.
Fingerprint fingerprint_of(const struct stat& st) {
  Fingerprint fp;
  fp.length = static_cast<uint64_t>(st.st_size);
  fp.modified_seconds = st.st_mtim.tv_sec;
  fp.modified_nanos = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  fp.file_id = file_id_text(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
  return fp;
}

// One object, not written to and not otherwise changed: a write that restores the size and the
// modification time still moves the change time.
bool same_version(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

model::Error source_changed(std::string_view path) {
  return model::Error("Source changed since approval: " + shown(path) + ". No further action was taken.");
}

// A name that is in place but whose directory could not be synced may not survive a power cut, so
// the step that made it is not done yet.
model::Error unsynced(std::string_view directory, int err) {
  return model::Error::from_errno("Cannot sync the folder " + shown(directory), err);
}

// A volume where no entry can get a new name without possibly replacing another (no exclusive
// rename and no hard links): `action` names what was refused.
model::Error no_exclusive_rename(const std::string& action, std::string_view directory, int err) {
  return model::Error::from_errno(action + ": the volume at " + shown(platform::volume_top(directory)) +
                                      " does not support renaming without replacing",
                                  err);
}

model::Error still_written(std::string_view path) {
  return model::Error("Source is still open for writing: " + shown(path) + ". No further action was taken.");
}

// Another program's companion beside the source (see files::Companions) says that it has not
// finished with the file; it may have appeared at any moment since the plan was made. Looked up in
// the directory the action works in.
model::Status check_alone(const platform::Directory& dir, std::string_view name, std::string_view source) {
  auto companion = companion_in(dir.fd(), name);
  if (!companion)
    return std::unexpected(model::Error::from_errno("Cannot inspect " + shown(source), companion.error()));
  if (!*companion) return {};
  const auto parent = parent_path(source);
  std::string beside = parent ? std::string(*parent) : std::string();
  if (!beside.empty() && beside.back() != '/') beside.push_back('/');
  beside.append(**companion);
  return model::fail("Source is not settled: " + shown(beside) + " stands beside it. No further action was taken.");
}

model::Status check_both(std::string_view source, std::string_view destination, const Fingerprint& expected) {
  if (auto ok = check_source(source, expected); !ok) return ok;
  return check_parent(destination);
}

// A destination's directory, reached without following any link: a link swapped in anywhere on
// the way since the path checks is refused here rather than followed.
model::Result<platform::Directory> open_destination_dir(std::string_view parent) {
  auto dir = platform::Directory::open(parent);
  if (dir) return std::move(*dir);
  if (dir.error() == ELOOP) return model::fail(std::string(kChangedToLink));
  return std::unexpected(model::Error::from_errno("Folder is unavailable: " + shown(parent), dir.error()));
}

// What became of the destination directory `parent`, which the action holds open as `held`, when
// reaching `parent` again failed with `reached_error` (0: it reached another directory): a link on
// the way, the held directory renamed (the kernel knows its place now), or its name given to
// another directory.
model::Error changed_directory(std::string_view parent, const platform::Directory& held, int reached_error) {
  if (reached_error == ELOOP) return model::Error(std::string(kChangedToLink));
  const std::string start = "The destination directory " + shown(parent);
  auto now = held.current_path();
  if (now && *now != parent) return model::Error(start + " was renamed to " + shown(*now) + ".");
  if (reached_error == 0) return model::Error(start + " was replaced by another directory.");
  if (!now && now.error() == ENOENT) return model::Error(start + " was removed.");
  return model::Error(start + " was renamed or removed.");
}

// An entry and the directory holding it, open, so that every later call on the entry is made
// relative to that directory.
struct Entry {
  platform::Directory dir;
  std::string name;
};

model::Result<Entry> destination_entry(std::string_view destination) {
  const auto parent = parent_path(destination);
  const auto name = file_name(destination);
  if (!parent || !name) return model::fail("Missing destination parent.");
  auto dir = open_destination_dir(*parent);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return Entry{std::move(*dir), std::string(*name)};
}

// The directory must still be the one reached when the action started, and still be reached
// without links.
model::Status check_same_directory(const Entry& entry, std::string_view destination) {
  const std::string_view parent = known_parent(destination);
  auto again = platform::Directory::open(parent);
  if (again && again->same_as(entry.dir)) return {};
  if (!again && again.error() != ELOOP && again.error() != ENOENT) {
    return std::unexpected(model::Error::from_errno("Folder is unavailable: " + shown(parent), again.error()));
  }
  return std::unexpected(changed_directory(parent, entry.dir, again ? 0 : again.error()));
}

// The name just published lies in the directory the action held, which another program may have
// renamed meanwhile: then the file is not where its path says, and the error says where it is.
model::Status check_landed(const Entry& entry, std::string_view destination) {
  const std::string_view parent = known_parent(destination);
  if (auto again = platform::Directory::open(parent); again && again->same_as(entry.dir)) return {};
  auto now = entry.dir.current_path();
  if (now && *now == parent) return {};
  const std::string start = "The destination directory " + shown(parent);
  if (!now) {
    return std::unexpected(
        model::Error::from_errno(start + " was moved during the action; the file's place is unknown", now.error()));
  }
  return model::fail(start + " was renamed to " + shown(*now) + " during the action; the file is now " +
                     shown(join_path(*now, entry.name)) + ".");
}

// The source, open for reading, in its open directory, with the status of the version that the
// action works on.
struct Source {
  Entry entry;
  platform::UniqueFd fd;
  struct stat st {};
};

model::Result<Source> open_source(std::string_view source, const Fingerprint& expected) {
  if (source.find('\0') != std::string_view::npos) return system_error(EINVAL);
  const auto parent = parent_path(source);
  const auto name = file_name(source);
  if (!parent || !name) return system_error(EINVAL);
  auto dir = platform::Directory::open(*parent);
  if (!dir) {
    if (dir.error() == ELOOP) return model::fail("A source path traverses a symbolic link: " + shown(source));
    return std::unexpected(model::Error::from_errno("Cannot inspect " + shown(source), dir.error()));
  }
  Source out{Entry{std::move(*dir), std::string(*name)}, platform::UniqueFd(), {}};
  // No following of a link and no waiting on a pipe, should the name have been swapped since the check.
  out.fd = platform::UniqueFd(
      ::openat(out.entry.dir.fd(), out.entry.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!out.fd) return system_error(errno);
  if (auto ok = check_source(source, expected); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = check_alone(out.entry.dir, out.entry.name, source); !ok) return std::unexpected(std::move(ok.error()));
  if (::fstat(out.fd.get(), &out.st) != 0) return system_error(errno);
  // The descriptor itself must be the expected version, not only the name.
  if (fingerprint_of(out.st) != expected) return std::unexpected(source_changed(source));
  // A download or a save still in progress is no settled version: its later writes would miss the
  // copy, or go into a removed file.
  if (platform::writers(out.fd.get()) == platform::Writers::Present) return std::unexpected(still_written(source));
  return out;
}

// Writes the open source into a temporary file in the destination's open directory and publishes
// it under the destination's name, never replacing an entry; `published` becomes true once it has
// that name. The destination's directory is synced before returning success.
model::Status copy_into(const Source& in, const Entry& out, std::string_view source, std::string_view destination,
                        const Fingerprint& expected, const CancelFlag& cancel, bool& published,
                        std::string_view temporary, const StagedCopy& staged) {
  auto temp = platform::TempFile::create_in(out.dir, platform::TempFile::Naming::Unnamed, temporary);
  if (!temp) {
    return std::unexpected(model::Error::from_errno(
        "Cannot create a temporary file in " + shown(known_parent(destination)), temp.error()));
  }
  // From here on, returning drops `temp`, which removes the temporary file.
  if (auto copied = platform::copy_file_data(in.fd.get(), temp->fd(), cancel, kChunk); !copied) {
    if (copied.error() == ECANCELED) return model::fail("Operation cancelled; the source was preserved.");
    return system_error(copied.error());
  }
  // Attributes go first: setting a user attribute needs write permission on the file, which a
  // read-only source's permission bits would take away. The modification time comes last, after
  // everything that writes.
  if (auto ok = platform::copy_user_xattrs(in.fd.get(), temp->fd()); !ok) {
    if (ok.error().name.empty()) return system_error(ok.error().error);
    return std::unexpected(model::Error::from_errno(
        "Cannot copy the extended attribute " + shown(ok.error().name) + " of " + shown(source), ok.error().error));
  }
  if (auto ok = temp->set_mode(in.st.st_mode & 07777); !ok) return system_error(ok.error());
  if (auto ok = temp->set_modified(in.st.st_mtim.tv_sec, in.st.st_mtim.tv_nsec); !ok) return system_error(ok.error());
  if (auto ok = temp->sync(); !ok) return system_error(ok.error());
  // Told before the checks below, so that the time they leave another program before the
  // publishing stays as short as without it.
  if (staged) {
    struct stat written {};
    if (::fstat(temp->fd(), &written) != 0) return system_error(errno);
    if (auto told = staged(fingerprint_of(written)); !told) return told;
  }

  // The copy is only what the source held if nothing wrote to it meanwhile, before or after the
  // copy reached its end, and if no writer still holds it open.
  if (auto ok = check_both(source, destination, expected); !ok) return ok;
  struct stat now {};
  if (::fstat(in.fd.get(), &now) != 0) return system_error(errno);
  if (!same_version(now, in.st)) return std::unexpected(source_changed(source));
  if (platform::writers(in.fd.get()) == platform::Writers::Present) return std::unexpected(still_written(source));
  if (auto ok = check_same_directory(out, destination); !ok) return ok;
  if (auto named = temp->publish_as(out.name); !named) {
    if (named.error().unsupported) {
      return std::unexpected(
          no_exclusive_rename("Cannot publish " + shown(destination), known_parent(destination), named.error().error));
    }
    return std::unexpected(model::Error::from_errno(
        "Cannot publish " + shown(destination) + "; existing files are never overwritten", named.error().error));
  }
  published = true;
  // The copy's name must survive a power cut before the copy is recorded done, and before a move
  // removes the only other copy of the data.
  if (auto synced = out.dir.sync(); !synced)
    return std::unexpected(unsynced(known_parent(destination), synced.error()));
  return check_landed(out, destination);
}

// Gives the entry `hidden` of `dir` (whose path is `directory`) back the name `name`, or, when
// another entry took that name meanwhile, the first free numbered name beside it; never replaces
// an entry. The directory is synced, as after every name change whose result is reported. Returns
// the name it took; the system's error when no name could be had (the entry then keeps its private
// name), or "Cannot sync the folder {directory}" over it.
model::Result<std::string> put_back(const platform::Directory& dir, std::string_view directory,
                                    const std::string& hidden, const std::string& name) {
  auto synced = [&](std::string taken) -> model::Result<std::string> {
    if (auto ok = dir.sync(); !ok) return std::unexpected(unsynced(directory, ok.error()));
    return taken;
  };
  auto renamed = platform::rename_noreplace_at(dir.fd(), hidden.c_str(), dir.fd(), name.c_str());
  if (renamed) return synced(name);
  if (renamed.error().error != EEXIST) return system_error(renamed.error().error);
  const NameParts parts = split_name(name);
  for (int n = 1; n <= kMaxPutBackNumber; ++n) {
    std::string numbered = numbered_name(parts, n);
    renamed = platform::rename_noreplace_at(dir.fd(), hidden.c_str(), dir.fd(), numbered.c_str());
    if (renamed) return synced(std::move(numbered));
    if (renamed.error().error != EEXIST) return system_error(renamed.error().error);
  }
  return system_error(EEXIST);
}

// Removes the source only if the object removed is the version that was copied. Its name may be
// given to a newer version at any moment (an editor saving by renaming over it), so the object is
// first moved to a private name in its own directory, where no other program looks, and checked
// there; one that is not the copied version goes back. A read lease held meanwhile is refused while
// a process has the file open for writing already, and makes one that opens it for writing (a
// logger reopening its file) wait: that opener found the file by its name before it went private,
// and would be handed the removed file once the lease goes, its writes lost. So a lease broken by
// then means the source is about to change: it goes back instead of being removed, and the opener
// gets it at its name. An opener whose path lookup ended before the private rename but that
// reaches the lease only after the unlink (inside the kernel's open, between its lookup and the
// lease check) is not seen; nothing visible to this process marks that instant. Where leases
// cannot be had, a writer that already held the file open could still write between the last
// check and the removal; the checks before narrow that.
model::Status remove_source(const Source& src, std::string_view source, std::string_view destination,
                            std::string_view aside) {
  const std::string preserved = "Destination " + shown(destination) + " was preserved, ";
  auto changed = [&](model::Error cause) {
    return std::unexpected(std::move(cause).context(preserved + "but the source changed and was not removed"));
  };
  auto not_removed = [&](int err) {
    return std::unexpected(model::Error::from_errno(preserved + "but the source could not be removed", err));
  };

  platform::Writers writers = platform::Writers::Unknown;
  const platform::ReadLease lease = platform::ReadLease::take(src.fd.get(), writers);
  if (writers == platform::Writers::Present) return changed(still_written(source));
  struct stat now {};
  if (::fstat(src.fd.get(), &now) != 0) return not_removed(errno);
  if (!same_version(now, src.st)) return changed(source_changed(source));

  const platform::Directory& dir = src.entry.dir;
  std::string hidden;
  for (int attempt = 0; hidden.empty(); ++attempt) {
    // A name the caller recorded is the only one it may find again after a crash.
    auto name = aside.empty() ? platform::private_name(".tmp") : std::expected<std::string, int>(std::string(aside));
    if (!aside.empty() && attempt > 0) return not_removed(EEXIST);
    if (!name) return not_removed(name.error());
    auto renamed = platform::rename_noreplace_at(dir.fd(), src.entry.name.c_str(), dir.fd(), name->c_str());
    if (renamed) {
      hidden = std::move(*name);
    } else if (renamed.error().error == ENOENT) {
      // Another program moved or removed the source meanwhile: nothing of it is ours to remove.
      return changed(source_changed(source));
    } else if (renamed.error().error != EEXIST || attempt + 1 == kPrivateNameAttempts) {
      return not_removed(renamed.error().error);
    }
  }
  // The rename itself moved the change time, so the object is known by identity, size and
  // modification time here; its change time was checked through the descriptor just before.
  struct stat moved {};
  const bool ours = ::fstatat(dir.fd(), hidden.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
                    moved.st_dev == src.st.st_dev && moved.st_ino == src.st.st_ino && moved.st_size == src.st.st_size &&
                    moved.st_mtim.tv_sec == src.st.st_mtim.tv_sec && moved.st_mtim.tv_nsec == src.st.st_mtim.tv_nsec;
  const std::string directory(known_parent(source));
  if (!ours || lease.broken()) {
    if (auto back = put_back(dir, directory, hidden, src.entry.name); !back) return changed(std::move(back.error()));
    return changed(source_changed(source));
  }
  if (::unlinkat(dir.fd(), hidden.c_str(), 0) != 0) {
    const int err = errno;
    if (auto back = put_back(dir, directory, hidden, src.entry.name); !back)
      return std::unexpected(std::move(back.error()).context(preserved + "but the source could not be removed"));
    return not_removed(err);
  }
  // One sync covers the private rename and the unlink: until it, a power cut can bring the source
  // back beside its copy.
  if (auto synced = dir.sync(); !synced) return std::unexpected(unsynced(known_parent(source), synced.error()));
  return {};
}

}  // namespace

model::Status check_parent(std::string_view destination) {
  const auto parent = parent_path(destination);
  if (!parent) return model::fail("Missing destination directory.");
  if (!model::is_valid_utf8(*parent)) return model::fail("Invalid destination path.");
  if (auto mounted = check_volume_mounted(*parent); !mounted) return mounted;
  // The common case in one resolution: a plain path that opens as a directory without following
  // any link is its own canonical form, which is all the checks below establish (resolving every
  // component as a possible link). Anything else, failures included, takes them, and their words.
  if (parent->size() <= kMaxPathBytes && is_plain_absolute(*parent)) {
    if (auto opened = platform::open_path_without_links(*parent)) {
      struct stat st {};
      if (::fstat(opened->get(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    }
  }
  auto dir = model::directory(*parent, true);
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (model::path_key(*dir) != model::path_key(*parent)) return model::fail(std::string(kChangedToLink));
  return {};
}

model::Status check_volume_mounted(std::string_view directory, std::string_view given) {
  auto point = platform::unmounted_mount_point(directory);
  if (!point) return {};
  if (given.empty()) given = directory;
  if (*point == directory)
    return model::fail("Folder is unavailable: " + shown(given) + " (its volume is not mounted)");
  return model::fail("Folder is unavailable: " + shown(given) + " (its volume " + shown(*point) + " is not mounted)");
}

model::Status check_source(std::string_view path, const Fingerprint& expected) {
  auto current = fingerprint(path);
  if (!current) return std::unexpected(std::move(current.error()));
  if (*current != expected) return std::unexpected(source_changed(path));
  return {};
}

model::Status copy_noclobber(std::string_view source, std::string_view destination, const Fingerprint& expected,
                             const CancelFlag& cancel, bool& published, std::string_view temporary) {
  if (auto ok = check_both(source, destination, expected); !ok) return ok;
  auto in = open_source(source, expected);
  if (!in) return std::unexpected(std::move(in.error()));
  auto out = destination_entry(destination);
  if (!out) return std::unexpected(std::move(out.error()));
  return copy_into(*in, *out, source, destination, expected, cancel, published, temporary, {});
}

model::Status copy_noclobber(std::string_view source, std::string_view destination, const Fingerprint& expected,
                             const CancelFlag& cancel) {
  bool published = false;
  return copy_noclobber(source, destination, expected, cancel, published);
}

model::Status move_noclobber(std::string_view source, std::string_view destination, const Fingerprint& expected,
                             const CancelFlag& cancel, bool& published, std::string_view temporary,
                             std::string_view aside, const StagedCopy& staged) {
  if (auto ok = check_both(source, destination, expected); !ok) return ok;
  auto in = open_source(source, expected);
  if (!in) return std::unexpected(std::move(in.error()));
  auto out = destination_entry(destination);
  if (!out) return std::unexpected(std::move(out.error()));

  auto renamed =
      platform::rename_noreplace_at(in->entry.dir.fd(), in->entry.name.c_str(), out->dir.fd(), out->name.c_str());
  if (renamed) {
    published = true;
    // The new name and the old one's removal each survive a power cut only once their directory
    // is synced; a rename within one directory needs one sync.
    if (auto synced = out->dir.sync(); !synced)
      return std::unexpected(unsynced(known_parent(destination), synced.error()));
    if (!in->entry.dir.same_as(out->dir)) {
      if (auto synced = in->entry.dir.sync(); !synced)
        return std::unexpected(unsynced(known_parent(source), synced.error()));
    }
    return check_landed(*out, destination);
  }
  if (renamed.error().unsupported) {
    return std::unexpected(no_exclusive_rename("Cannot move " + shown(source) + " to " + shown(destination),
                                               known_parent(destination), renamed.error().error));
  }
  if (renamed.error().error != EXDEV) {
    return std::unexpected(model::Error::from_errno(
        "Cannot move " + shown(source) + " to " + shown(destination) + "; existing files are never overwritten",
        renamed.error().error));
  }

  if (auto copied = copy_into(*in, *out, source, destination, expected, cancel, published, temporary, staged); !copied)
    return copied;
  const std::string preserved = "Destination " + shown(destination) + " was preserved, ";
  if (auto ok = check_source(source, expected); !ok)
    return std::unexpected(std::move(ok.error()).context(preserved + "but the source changed and was not removed"));
  return remove_source(*in, source, destination, aside);
}

model::Status check_companions(std::string_view path) {
  const auto parent = parent_path(path);
  const auto name = file_name(path);
  if (!parent || !name) return system_error(EINVAL);
  auto dir = platform::Directory::open(*parent);
  if (!dir) {
    if (dir.error() == ELOOP) return model::fail("A source path traverses a symbolic link: " + shown(path));
    return std::unexpected(model::Error::from_errno("Cannot inspect " + shown(path), dir.error()));
  }
  return check_alone(*dir, *name, path);
}

model::Result<std::string> aside_name(std::string_view source) {
  const auto parent = parent_path(source);
  if (!parent) return system_error(EINVAL);
  auto name = platform::private_name(".tmp");
  if (!name) return system_error(name.error());
  return std::string(*parent) + (parent->ends_with('/') ? "" : "/") + *name;
}

model::Status trash(std::string_view path) { return platform::trash(path); }

model::Status remove_temporary(std::string_view directory, std::string_view name) {
  const std::string path = std::string(directory) + (directory.ends_with('/') ? "" : "/") + std::string(name);
  auto cannot = [&](int err) {
    return std::unexpected(model::Error::from_errno("Cannot remove the temporary file " + shown(path), err));
  };
  auto dir = platform::Directory::open(directory);
  if (!dir) return dir.error() == ENOENT ? model::Status() : cannot(dir.error());
  const std::string entry(name);
  struct stat st {};
  if (::fstatat(dir->fd(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? model::Status() : cannot(errno);
  if (!S_ISREG(st.st_mode)) return {};
  if (::unlinkat(dir->fd(), entry.c_str(), 0) != 0 && errno != ENOENT) return cannot(errno);
  if (auto synced = dir->sync(); !synced) return cannot(synced.error());
  return {};
}

namespace {

// The directory and the entry of a name a move across volumes moved its source to.
struct Aside {
  platform::Directory dir;
  std::string directory;
  std::string name;
};

model::Result<Aside> open_aside(std::string_view hidden) {
  const auto parent = parent_path(hidden);
  const auto name = file_name(hidden);
  if (!parent || !name) return system_error(EINVAL);
  auto dir = platform::Directory::open(*parent);
  if (!dir) return system_error(dir.error());
  return Aside{std::move(*dir), std::string(*parent), std::string(*name)};
}

}  // namespace

model::Status remove_moved_aside(std::string_view hidden, const Fingerprint& expected) {
  auto aside = open_aside(hidden);
  if (!aside) return std::unexpected(std::move(aside.error()));
  struct stat st {};
  if (::fstatat(aside->dir.fd(), aside->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return system_error(errno);
  // Only the version recovery compared: the name is private, but the check costs nothing.
  if (!S_ISREG(st.st_mode) || fingerprint_of(st) != expected) return std::unexpected(source_changed(hidden));
  if (::unlinkat(aside->dir.fd(), aside->name.c_str(), 0) != 0) return system_error(errno);
  // What the activity log reports must not come back after a power cut.
  if (auto synced = aside->dir.sync(); !synced) return std::unexpected(unsynced(aside->directory, synced.error()));
  return {};
}

model::Status remove_copied_source(std::string_view source, std::string_view destination, const Fingerprint& expected,
                                   std::string_view aside) {
  const std::string changed =
      "Destination " + shown(destination) + " was preserved, but the source changed and was not removed";
  auto in = open_source(source, expected);
  if (!in) return std::unexpected(std::move(in.error()).context(changed));
  // Compared through the descriptor whose status the removal checks again: a write since, even one
  // that puts the modification time back, moves the change time.
  const std::string copy(destination);
  const platform::UniqueFd out(::open(copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!out || !platform::same_data(in->fd.get(), out.get(), kChunk))
    return std::unexpected(source_changed(source).context(changed));
  return remove_source(*in, source, destination, aside);
}

model::Result<std::string> put_back_moved_aside(std::string_view hidden, std::string_view name) {
  auto aside = open_aside(hidden);
  if (!aside) return std::unexpected(std::move(aside.error()));
  auto taken = put_back(aside->dir, aside->directory, aside->name, std::string(name));
  if (!taken) return std::unexpected(std::move(taken.error()));
  return aside->directory + (aside->directory.ends_with('/') ? "" : "/") + *taken;
}

}  // namespace files
