#include "files/plan.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "files/ops.hpp"
#include "files/path_text.hpp"
#include "files/render.hpp"
#include "model/overloaded.hpp"
#include "model/paths.hpp"
#include "model/text.hpp"
#include "platform/directory.hpp"

namespace files {
namespace {

constexpr int kMaxCollisionNumber = 9999;

// The canonical directory must be the very directory the rule names: had a link been swapped in
// for it between the inspection and the resolution, the resolution would name wherever that link
// points. So the canonical path, opened without following any link, must be the object that the
// rule's path names now.
model::Status resolved_once(std::string_view destination, const std::string& canonical) {
  auto opened = platform::Directory::open(canonical);
  std::string named(destination);
  while (named.size() > 1 && named.back() == '/') named.pop_back();
  struct stat st {};
  const bool named_now = ::lstat(named.c_str(), &st) == 0;
  if (opened && named_now && S_ISDIR(st.st_mode) && opened->same_as(st.st_dev, st.st_ino)) return {};
  // A link seen on the way, or a resolution through one, may have been the link of a moment; only a
  // path that named two directories in turn, with no link seen, was renamed or replaced.
  const bool link_seen = (!opened && opened.error() == ELOOP) || (named_now && S_ISLNK(st.st_mode)) ||
                         model::path_key(canonical) != model::path_key(named);
  if (link_seen || (!opened && opened.error() != ENOENT))
    return model::fail("The destination directory changed to a symbolic link.");
  const std::string start = "The destination directory " + model::lossy_utf8(named);
  if (opened && named_now && S_ISDIR(st.st_mode)) return model::fail(start + " was replaced by another directory.");
  return model::fail(start + " was renamed or removed.");
}

// Move and copy targets: the destination's canonical directory joined with the file's current name, refused
// when the destination has become a watched location since the configuration was saved.
model::Result<std::string> destination_target(const model::Config& config, std::string_view destination,
                                              std::string_view current, model::DirectoryCache* directories) {
  auto dir = model::directory(directories, destination, true);
  if (!dir) {
    // A folder missing because its volume is not mounted says so rather than "no such file".
    if (auto mounted = check_volume_mounted(destination); !mounted) return std::unexpected(std::move(mounted.error()));
    return std::unexpected(std::move(dir.error()));
  }
  if (auto mounted = check_volume_mounted(*dir, destination); !mounted)
    return std::unexpected(std::move(mounted.error()));
  if (auto same = resolved_once(destination, *dir); !same) return std::unexpected(std::move(same.error()));
  for (const model::Folder& folder : config.folders) {
    auto folder_dir = model::directory(directories, folder.path, false);
    if (!folder_dir) return std::unexpected(std::move(folder_dir.error()));
    if (model::is_watched_location(*dir, *folder_dir, folder.recursive)) {
      return model::fail("A destination is now inside a watched location.");
    }
  }
  const std::optional<std::string_view> name = file_name(current);
  if (!name) return model::fail("Missing source filename.");
  return join_path(*dir, *name);
}

model::Result<std::string> rename_target(std::string_view template_text, std::string_view current,
                                         const Fingerprint& expected) {
  auto name = render_name(template_text, current, expected);
  if (!name) return std::unexpected(std::move(name.error()));
  return join_path(parent_path(current).value_or("/"), *name);
}

}  // namespace

void write_planned_steps(const std::vector<PlannedStep>& steps, std::string& out) { model::write_json(steps, out); }

model::Result<PlannedStep> read_planned_step(const json::Value& value) { return json::read<PlannedStep>(value); }

model::Result<std::vector<PlannedStep>> read_planned_steps(const json::Value& value) {
  return json::read<std::vector<PlannedStep>>(value);
}

void Plan::write_members(std::string& out) const { model::write_fields(*this, out); }

model::Result<Plan> plan_file_reserved(const model::Config& config, const model::Rule& rule, std::string_view source,
                                       const Fingerprint& expected, ReservedSet& reserved,
                                       model::DirectoryCache* directories) {
  ReservedSet working = reserved;

  auto folder = config.folder(rule.folder_id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto root = model::directory(directories, folder->path, true);
  if (!root) return std::unexpected(std::move(root.error()));
  const bool inside = model::is_within(source, *root) &&
                      (folder->recursive || same_components(parent_path(source).value_or(""), *root));
  if (!inside) return model::fail("Source is outside the rule's watched folder.");

  auto actual = fingerprint(source);
  if (!actual) return std::unexpected(std::move(actual.error()));
  if (*actual != expected) return model::fail("File changed while planning; preview again.");

  Plan plan;
  plan.source = model::lossy_utf8(source);
  plan.bytes = expected.length;
  plan.fingerprint = expected;
  std::string current(source);
  const bool keep_both = rule.collision == model::CollisionPolicy::KeepBoth;

  for (const model::Action& action : rule.actions) {
    const model::ActionKind kind = action.kind();
    // Every kind but the Trash names a target; the Trash takes the file where it is.
    using Target = std::optional<model::Result<std::string>>;
    Target target = std::visit(
        model::Overloaded{
            [&](const model::Action::Move& a) -> Target { return destination_target(config, a.destination, current, directories); },
            [&](const model::Action::Copy& a) -> Target { return destination_target(config, a.destination, current, directories); },
            [&](const model::Action::Rename& a) -> Target { return rename_target(a.template_, current, expected); },
            [](const model::Action::Trash&) -> Target { return std::nullopt; }},
        action.variant);
    if (!target) {
      plan.steps.push_back({kind, model::lossy_utf8(current), std::nullopt, false});
      continue;
    }
    if (!*target) return std::unexpected(std::move(target->error()));

    std::string resolved = std::move(**target);
    if (!same_components(resolved, current)) {
      auto free = resolve_target(resolved, current, keep_both, working);
      if (!free) {
        plan.blocked = free.error().message();
        return plan;
      }
      resolved = std::move(*free);
    }

    const bool no_op = same_components(resolved, current);
    plan.steps.push_back({kind, model::lossy_utf8(current), model::lossy_utf8(resolved), no_op});
    working.insert(model::path_key(resolved));
    if (kind != model::ActionKind::Copy) current = std::move(resolved);
  }

  reserved = std::move(working);
  return plan;
}

model::Result<Plan> plan_file(const model::Config& config, const model::Rule& rule, std::string_view source,
                              const Fingerprint& expected, model::DirectoryCache* directories) {
  ReservedSet reserved;
  return plan_file_reserved(config, rule, source, expected, reserved, directories);
}

model::Result<std::string> resolve_target(std::string_view candidate, std::string_view current, bool keep_both,
                                          const ReservedSet& reserved) {
  auto present = exists(candidate);
  if (!present) return std::unexpected(std::move(present.error()));
  if (!*present && !reserved.contains(model::path_key(candidate))) return std::string(candidate);

  // A name taken by the file itself (a change of letter case on a case-insensitive volume) is no collision.
  if (model::path_key(candidate) == model::path_key(current)) {
    if (*present) {
      auto at_candidate = fingerprint(candidate);
      if (!at_candidate) return std::unexpected(std::move(at_candidate.error()));
      auto at_current = fingerprint(current);
      if (!at_current) return std::unexpected(std::move(at_current.error()));
      if (at_candidate->file_id == at_current->file_id) return std::string(candidate);
    } else {
      // Only reserved: when the file itself is not on disk yet (an earlier step of this chain moves it
      // there), the reservation is the file's own planned place, and renaming it in letter case is free.
      auto current_present = exists(current);
      if (!current_present) return std::unexpected(std::move(current_present.error()));
      if (!*current_present) return std::string(candidate);
    }
  }

  if (!keep_both) {
    return model::fail("Destination already exists; nothing will be overwritten: " + model::lossy_utf8(candidate));
  }

  const std::optional<std::string_view> parent = parent_path(candidate);
  if (!parent) return model::fail("Missing destination parent.");
  const std::optional<std::string_view> name = file_name(candidate);
  if (!name) return model::fail("Invalid destination filename.");
  const NameParts parts = split_name(*name);
  if (!model::is_valid_utf8(parts.stem)) return model::fail("Invalid destination filename.");

  for (int n = 1; n <= kMaxCollisionNumber; ++n) {
    const std::string numbered = numbered_name(parts, n);
    if (auto portable = validate_filename(numbered); !portable) return std::unexpected(std::move(portable.error()));
    std::string path = join_path(*parent, numbered);
    auto taken = exists(path);
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (*taken || reserved.contains(model::path_key(path))) continue;
    return path;
  }
  return model::fail("Too many filename collisions; choose another destination.");
}

}  // namespace files
