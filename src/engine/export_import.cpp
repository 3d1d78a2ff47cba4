// Rule bundle files: export to a new file that never replaces another, reading a bundle for
// import, and merging an edited bundle into the configuration.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "engine/app_state.hpp"
#include "engine/ops_support.hpp"
#include "engine/preview.hpp"
#include "engine/rule_files.hpp"
#include "model/paths.hpp"
#include "model/pretty_writer.hpp"
#include "model/text.hpp"
#include "platform/fd.hpp"
#include "platform/tempfile.hpp"

namespace engine {

namespace {

// The path without its last component, trailing separators ignored; none for a path made of
// separators only. The parent of a top-level entry is the root.
std::optional<std::string_view> parent_of(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return std::nullopt;
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view parent = path.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return std::string_view("/");
  return parent;
}

// True when the watched folder at `watched_path` names the same directory as the bundle folder
// resolved to `resolved`: their canonical paths agree exactly, or both exist and are one directory
// (device and inode). Path keys are not enough here: letter case names different directories on
// this system, and a folder saved under a linked parent only meets its target on disk.
bool same_directory(const std::string& resolved, const std::string& watched_path) {
  auto watched = model::directory(watched_path, false);
  if (!watched) return false;
  if (*watched == resolved) return true;
  struct stat a {};
  struct stat b {};
  return ::stat(resolved.c_str(), &a) == 0 && ::stat(watched->c_str(), &b) == 0 && S_ISDIR(a.st_mode) &&
         S_ISDIR(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

model::Error export_exists_context(model::Error cause) {
  return std::move(cause).context("Export was not saved. Choose a new filename; existing files are never overwritten.");
}

model::Status AppState::export_rules(std::string_view target) {
  if (target.empty() || target.front() != '/') return model::fail("Export path must be absolute.");
  auto config = read_stored_config(*this);
  if (!config) return std::unexpected(config.error());
  // Built whole in memory before any file exists.
  const std::string text = model::write_bundle_pretty(model::RuleBundle::from_config(*config));

  const auto parent = parent_of(target);
  if (!parent) return model::fail("Export needs a parent directory.");
  if (!model::is_valid_utf8(*parent)) return model::fail("Invalid export folder.");
  auto directory = model::directory(*parent, true);
  if (!directory) return std::unexpected(directory.error());
  // A new file beside the profile's or the Trash's folder is harmless; one inside them is not.
  if (auto place = model::off_limits_place(off_limits(), model::locate(*directory), false)) {
    return model::fail(fmt::format("Exports cannot be saved in {}: {}", *place, model::lossy_utf8(target)));
  }

  auto temp = platform::TempFile::create(*directory);
  if (!temp) return model::fail(model::Error::system(temp.error()));
  if (auto written = temp->write_all(text.data(), text.size()); !written) {
    return model::fail(model::Error::system(written.error()));
  }
  if (auto synced = temp->sync(); !synced) return model::fail(model::Error::system(synced.error()));
  // Under the name the user chose, not under the canonical directory.
  if (auto published = temp->publish(target); !published) {
    return model::fail(export_exists_context(model::Error::system(published.error())));
  }
  // The export is complete and durable in content; making its name durable too is best effort.
  (void)platform::sync_directory(*directory);
  return {};
}

model::Result<model::RuleBundle> AppState::read_import(std::string_view path) {
  // A NUL byte would cut the name the system sees short.
  if (path.find('\0') != std::string_view::npos) return model::fail(model::Error::system(EINVAL));
  const std::string name(path);
  struct stat info {};
  if (::lstat(name.c_str(), &info) != 0) return model::fail(model::Error::system(errno));
  if (!S_ISREG(info.st_mode)) return model::fail("Choose a regular JSON export, not a symbolic link.");

  // O_NOFOLLOW keeps a link swapped in after the check from being followed.
  platform::UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return model::fail(model::Error::system(errno));
  std::string bytes(kMaxImportBytes + 1, '\0');
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return model::fail(model::Error::system(errno));
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  fd.reset();
  if (filled > kMaxImportBytes) return model::fail("Rule exports must be at most 2 MiB.");
  bytes.resize(filled);

  auto bundle = model::RuleBundle::read_bytes(bytes);
  if (!bundle) return model::fail(bundle.error().context("Invalid Quorrel rule JSON."));
  if (auto valid = bundle->validate(false); !valid) return std::unexpected(valid.error());
  return bundle;
}

model::Status AppState::import_rules(model::RuleBundle bundle, bool replace, uint64_t edited_generation) {
  auto run = lock(run_lock);
  if (!run) return std::unexpected(run.error());
  if (edited_generation != generation.load()) return model::fail(kGenerationChanged);
  if (shutting_down.load()) return model::fail(kShuttingDown);
  const model::OffLimits places = off_limits();
  if (auto valid = bundle.validate(true, places); !valid) return std::unexpected(valid.error());

  auto stored = read_stored_config(*this);
  if (!stored) return std::unexpected(stored.error());
  model::Config work = std::move(*stored);
  if (replace) {
    work.folders.clear();
    work.rules.clear();
  }

  // Bundle folder id -> the id it has here. Folders are matched by the directory they name, so
  // importing into a watched folder reuses it.
  std::unordered_map<std::string, std::string> folder_ids;
  for (const model::Folder& folder : bundle.folders) {
    auto resolved = model::directory(folder.path, false);
    if (!resolved) return std::unexpected(resolved.error());
    auto existing =
        std::ranges::find_if(work.folders, [&](const model::Folder& f) { return same_directory(*resolved, f.path); });
    if (existing != work.folders.end()) {
      if (existing->recursive != folder.recursive) {
        return model::fail(
            fmt::format("Folder '{}' is already watched with different recursion settings.", existing->name));
      }
      folder_ids.insert_or_assign(folder.id, existing->id);
      continue;
    }
    model::Folder added{model::random_uuid(), folder.name, model::lossy_utf8(*resolved), folder.recursive};
    folder_ids.insert_or_assign(folder.id, added.id);
    work.folders.push_back(std::move(added));
  }

  for (model::Rule& rule : bundle.rules) {
    auto mapped = folder_ids.find(rule.folder_id);
    if (mapped == folder_ids.end()) return model::fail("Import folder mapping is incomplete.");
    rule.folder_id = mapped->second;
    rule.id = model::random_uuid();
    rule.enabled = false;
    work.rules.push_back(std::move(rule));
  }

  if (auto valid = work.validate(true, places); !valid) return std::unexpected(valid.error());
  return persist(work);
}

}  // namespace engine
