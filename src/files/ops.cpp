#include "files/ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "files/path_text.hpp"
#include "model/paths.hpp"
#include "model/text.hpp"
#include "platform/fd.hpp"
#include "platform/rename.hpp"
#include "platform/tempfile.hpp"
#include "platform/trash.hpp"
#include "platform/xattr.hpp"

namespace files {
namespace {

constexpr size_t kChunk = 128 * 1024;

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

model::Error source_changed(std::string_view path) {
  return model::Error("Source changed since approval: " + shown(path) + ". No further action was taken.");
}

model::Status check_both(std::string_view source, std::string_view destination, const Fingerprint& expected) {
  if (auto ok = check_source(source, expected); !ok) return ok;
  return check_parent(destination);
}

}  // namespace

model::Status check_parent(std::string_view destination) {
  const auto parent = parent_path(destination);
  if (!parent) return model::fail("Missing destination directory.");
  if (!model::is_valid_utf8(*parent)) return model::fail("Invalid destination path.");
  auto dir = model::directory(*parent, true);
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (model::path_key(*dir) != model::path_key(*parent))
    return model::fail("The destination directory changed to a symbolic link.");
  return {};
}

model::Status check_source(std::string_view path, const Fingerprint& expected) {
  auto current = fingerprint(path);
  if (!current) return std::unexpected(std::move(current.error()));
  if (*current != expected) return std::unexpected(source_changed(path));
  return {};
}

model::Status copy_noclobber(std::string_view source, std::string_view destination, const Fingerprint& expected,
                             const CancelFlag& cancel) {
  if (auto ok = check_both(source, destination, expected); !ok) return ok;

  if (source.find('\0') != std::string_view::npos) return system_error(EINVAL);
  const std::string source_z(source);
  // No following of a link and no waiting on a pipe, should the name have been swapped since the check.
  platform::UniqueFd in(::open(source_z.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!in) return system_error(errno);
  if (auto ok = check_source(source, expected); !ok) return ok;

  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return system_error(errno);
  // The descriptor itself must be the expected version, not only the name.
  if (fingerprint_of(st) != expected) return std::unexpected(source_changed(source));

  const auto parent = parent_path(destination);
  if (!parent) return model::fail("Missing destination parent.");
  auto temp = platform::TempFile::create(*parent);
  if (!temp)
    return std::unexpected(
        model::Error::from_errno("Cannot create a temporary file in " + shown(*parent), temp.error()));

  // From here on, returning drops `temp`, which removes the temporary file.
  auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    if (cancel.load()) return model::fail("Operation cancelled; the source was preserved.");
    const ssize_t n = ::read(in.get(), buffer.get(), kChunk);
    if (n < 0) return system_error(errno);
    if (n == 0) break;
    if (auto written = temp->write_all(buffer.get(), static_cast<size_t>(n)); !written)
      return system_error(written.error());
  }
  // Attributes go first: setting a user attribute needs write permission on the file, which a
  // read-only source's permission bits would take away. The modification time comes last, after
  // everything that writes.
  if (auto ok = platform::copy_user_xattrs(in.get(), temp->fd()); !ok) return system_error(ok.error());
  if (auto ok = temp->set_mode(st.st_mode & 07777); !ok) return system_error(ok.error());
  if (auto ok = temp->set_modified(st.st_mtim.tv_sec, st.st_mtim.tv_nsec); !ok) return system_error(ok.error());
  if (auto ok = temp->sync(); !ok) return system_error(ok.error());

  if (auto ok = check_both(source, destination, expected); !ok) return ok;
  if (auto published = temp->publish(destination); !published) {
    return std::unexpected(model::Error::from_errno(
        "Cannot publish " + shown(destination) + "; existing files are never overwritten", published.error()));
  }
  return {};
}

model::Status move_noclobber(std::string_view source, std::string_view destination, const Fingerprint& expected,
                             const CancelFlag& cancel, bool& published) {
  if (auto ok = check_both(source, destination, expected); !ok) return ok;

  auto renamed = platform::rename_noreplace(source, destination);
  if (renamed) {
    published = true;
    return {};
  }
  if (renamed.error() != EXDEV) {
    return std::unexpected(model::Error::from_errno(
        "Cannot move " + shown(source) + " to " + shown(destination) + "; existing files are never overwritten",
        renamed.error()));
  }

  if (auto copied = copy_noclobber(source, destination, expected, cancel); !copied) return copied;
  published = true;
  const std::string preserved = "Destination " + shown(destination) + " was preserved, ";
  if (auto ok = check_source(source, expected); !ok)
    return std::unexpected(std::move(ok.error()).context(preserved + "but the source changed and was not removed"));
  // The copy's name must survive a crash before the only other copy of the data goes away.
  if (auto synced = platform::sync_directory(*parent_path(destination)); !synced) {
    return std::unexpected(model::Error::from_errno(preserved + "but the source could not be removed", synced.error()));
  }
  const std::string source_z(source);
  if (::unlink(source_z.c_str()) != 0)
    return std::unexpected(model::Error::from_errno(preserved + "but the source could not be removed", errno));
  return {};
}

model::Status trash(std::string_view path) { return platform::trash(path); }

}  // namespace files
