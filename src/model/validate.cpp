#include <fmt/format.h>

#include <cmath>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "model/config.hpp"
#include "model/overloaded.hpp"
#include "model/paths.hpp"
#include "model/regex.hpp"
#include "model/text.hpp"
#include "model/time.hpp"

namespace model {

namespace {

constexpr uint64_t kMaxPortableInteger = 9'007'199'254'740'991;  // 2^53 - 1
constexpr const char* kExtensionMessage = "Use a comma-separated list of extensions, such as pdf, jpg, tar.gz.";

// Not blank, and at most `max_bytes` before trimming.
bool filled_within(std::string_view text, size_t max_bytes) { return !is_blank(text) && text.size() <= max_bytes; }

// A watched folder as later checks need it: its resolved location and recursion flag.
struct WatchedFolder {
  Location resolved;
  bool recursive;
};

Status check_id(std::string_view id) {
  if (auto parsed = parse_uuid(id); !parsed) return fail(parsed.error().context("Folder and rule IDs must be UUIDs."));
  return {};
}

bool extension_item_ok(std::string_view item) {
  item = trim_ws(item);
  while (item.starts_with('.')) item.remove_prefix(1);
  if (item.empty()) return false;
  for (char ch : item) {
    const bool ok =
        (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.';
    if (!ok) return false;
  }
  return true;
}

Status check_extension_list(std::string_view value) {
  if (value.empty() || value.size() > 256) return fail(kExtensionMessage);
  // Every comma separates, so a leading, trailing or doubled comma leaves an empty piece.
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    const size_t end = comma == std::string_view::npos ? value.size() : comma;
    if (!extension_item_ok(value.substr(start, end - start))) return fail(kExtensionMessage);
    if (comma == std::string_view::npos) return {};
    start = comma + 1;
  }
}

Status check_condition(const Condition& condition) {
  const Overloaded check{
      [](const Condition::Name& name) -> Status {
        if (name.value.empty() || name.value.size() > 512)
          return fail("A filename condition needs 1 to 512 bytes of text.");
        if (name.op == TextOperator::Matches) {
          // Compiled to prove it compiles; the compiler keeps it, so matching the rule later costs no compile.
          if (auto compiled = compile_name_expression(name.value, name.case_sensitive); !compiled)
            return fail(compiled.error().context("Invalid or excessively complex filename expression."));
        }
        return {};
      },
      [](const Condition::Extension& extension) -> Status { return check_extension_list(extension.value); },
      [](const Condition::Size& size) -> Status {
        if (size.value > kMaxPortableInteger) return fail("File size exceeds the portable integer range.");
        return {};
      },
      [](const Condition::ModifiedAge& age) -> Status {
        if (!std::isfinite(age.value) || age.value < 0 || age.value > 36'500)
          return fail("File age must be between 0 and 36,500 days.");
        return {};
      },
  };
  return std::visit(check, condition.variant);
}

// What the path checks compare against: the folders seen so far and the places kept out of reach.
struct PathContext {
  const OffLimits& off_limits;
  std::vector<WatchedFolder> watched;
};

Status check_destination(std::string_view destination, bool check_paths, const PathContext& context) {
  if (!filled_within(destination, 4096)) return fail("Choose a destination for every move/copy action.");
  if (!check_paths) return {};
  auto resolved = directory(destination, false);
  if (!resolved) return fail(std::move(resolved.error()));
  const Location location = locate(*resolved);
  // A file put into the folder above a place never lands in it, so only "in" counts here.
  if (auto place = off_limits_place(context.off_limits, location, false))
    return fail(fmt::format("Move/copy destinations cannot be in {}: {}", *place, lossy_utf8(destination)));
  // Every folder counts, not only the rule's own: a destination watched by another rule's folder
  // would feed files back into the system, whichever alias of it the destination names.
  for (const WatchedFolder& folder : context.watched)
    if (is_watched_location(location, folder.resolved, folder.recursive))
      return fail("Move/copy destinations cannot be watched folders or recursively watched subfolders.");
  return {};
}

Status check_actions(const std::vector<Action>& actions, bool check_paths, const PathContext& context) {
  if (actions.empty() || actions.size() > 8) return fail("A rule needs between 1 and 8 actions.");
  for (size_t i = 0; i < actions.size(); ++i) {
    const bool last = i + 1 == actions.size();
    Status status = std::visit(
        Overloaded{
            [&](const Action::Move& a) -> Status { return check_destination(a.destination, check_paths, context); },
            [&](const Action::Copy& a) -> Status { return check_destination(a.destination, check_paths, context); },
            [](const Action::Rename& a) -> Status { return validate_template(a.template_); },
            [last](const Action::Trash&) -> Status {
              if (!last) return fail("Trash must be the final action.");
              return {};
            }},
        actions[i].variant);
    if (!status) return status;
  }
  return {};
}

// The checks of a configuration, on the parts that a configuration and a rule bundle share.
Status validate_records(uint32_t schema_version, const std::vector<Folder>& folders, const std::vector<Rule>& rules,
                        bool check_paths, const OffLimits& off_limits) {
  if (schema_version != 1)
    return fail(fmt::format("Unsupported rule schema {}. This build supports version 1.", schema_version));
  if (folders.size() > 100 || rules.size() > 500)
    return fail("A configuration may contain at most 100 folders and 500 rules.");

  std::unordered_set<std::string_view> folder_ids;
  PathContext context{off_limits, {}};
  for (const Folder& folder : folders) {
    if (auto id = check_id(folder.id); !id) return id;
    if (!folder_ids.insert(folder.id).second) return fail("Duplicate folder ID.");
    if (!filled_within(folder.name, 120)) return fail("Folder names must contain between 1 and 120 bytes.");
    if (!filled_within(folder.path, 4096)) return fail("A folder path is missing or too long.");
    if (!check_paths) continue;
    auto location = locate_folder(folder, off_limits);
    if (!location) return fail(std::move(location.error()));
    for (const WatchedFolder& earlier : context.watched)
      if (lies_within(*location, earlier.resolved) || lies_within(earlier.resolved, *location))
        return fail("Watched folders must not overlap: " + lossy_utf8(folder.path));
    context.watched.push_back({std::move(*location), folder.recursive});
  }

  std::unordered_set<std::string_view> rule_ids;
  for (const Rule& rule : rules) {
    if (auto id = check_id(rule.id); !id) return id;
    if (!rule_ids.insert(rule.id).second) return fail("Duplicate rule ID.");
    if (!folder_ids.contains(rule.folder_id))
      return fail(fmt::format("Rule '{}' refers to a missing watched folder.", rule.name));
    if (!filled_within(rule.name, 120)) return fail("Rule names must contain between 1 and 120 bytes.");
    if (rule.conditions.empty() || rule.conditions.size() > 20)
      return fail("A rule needs between 1 and 20 conditions.");
    for (const Condition& condition : rule.conditions)
      if (auto status = check_condition(condition); !status) return status;
    if (auto status = check_actions(rule.actions, check_paths, context); !status) return status;
  }
  return {};
}

}  // namespace

Result<Location> locate_folder(const Folder& folder, const OffLimits& off_limits) {
  auto resolved = directory(folder.path, false);
  if (!resolved) return fail(std::move(resolved.error()));
  Location location = locate(*resolved);
  // A folder scanned with its subfolders would reach a place inside it; one scanned without
  // them lists only its own files.
  if (auto place = off_limits_place(off_limits, location, folder.recursive))
    return fail(fmt::format("Watched folders must not overlap {}: {}", *place, lossy_utf8(folder.path)));
  return location;
}

Status Config::validate(bool check_paths, const OffLimits& off_limits) const {
  return validate_records(schema_version, folders, rules, check_paths, off_limits);
}

Result<Folder> Config::folder(std::string_view id) const {
  for (const Folder& candidate : folders)
    if (candidate.id == id) return candidate;
  return fail("Watched folder no longer exists.");
}

RuleBundle RuleBundle::from_config(const Config& config) {
  RuleBundle bundle;
  bundle.format = "quorrel.rules";
  bundle.schema_version = 1;
  bundle.exported_at = now_rfc3339();
  bundle.folders = config.folders;
  bundle.rules = config.rules;
  return bundle;
}

Status RuleBundle::validate(bool check_paths, const OffLimits& off_limits) const {
  if (format != "quorrel.rules") return fail("This is not a Quorrel rule export.");
  // The export time is not examined.
  return validate_records(schema_version, folders, rules, check_paths, off_limits);
}

}  // namespace model
