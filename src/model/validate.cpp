#include <fmt/format.h>

#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/config.hpp"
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

// A watched folder as later checks need it: its resolved path and recursion flag.
struct WatchedFolder {
  std::string resolved;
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
  if (const auto* name = std::get_if<Condition::Name>(&condition.variant)) {
    if (name->value.empty() || name->value.size() > 512)
      return fail("A filename condition needs 1 to 512 bytes of text.");
    if (name->op == TextOperator::Matches) {
      // Compiled to prove it compiles; the compiler keeps it, so matching the rule later costs no compile.
      if (auto compiled = compile_name_expression(name->value, name->case_sensitive); !compiled)
        return fail(compiled.error().context("Invalid or excessively complex filename expression."));
    }
  } else if (const auto* extension = std::get_if<Condition::Extension>(&condition.variant)) {
    return check_extension_list(extension->value);
  } else if (const auto* size = std::get_if<Condition::Size>(&condition.variant)) {
    if (size->value > kMaxPortableInteger) return fail("File size exceeds the portable integer range.");
  } else if (const auto* age = std::get_if<Condition::ModifiedAge>(&condition.variant)) {
    if (!std::isfinite(age->value) || age->value < 0 || age->value > 36'500)
      return fail("File age must be between 0 and 36,500 days.");
  }
  return {};
}

Status check_destination(std::string_view destination, bool check_paths, const std::vector<WatchedFolder>& watched) {
  if (!filled_within(destination, 4096)) return fail("Choose a destination for every move/copy action.");
  if (!check_paths) return {};
  auto resolved = directory(destination, false);
  if (!resolved) return fail(std::move(resolved.error()));
  // Every folder counts, not only the rule's own: a destination watched by another rule's folder
  // would feed files back into the system.
  for (const WatchedFolder& folder : watched)
    if (is_watched_destination(*resolved, folder.resolved, folder.recursive))
      return fail("Move/copy destinations cannot be watched folders or recursively watched subfolders.");
  return {};
}

Status check_actions(const std::vector<Action>& actions, bool check_paths, const std::vector<WatchedFolder>& watched) {
  if (actions.empty() || actions.size() > 8) return fail("A rule needs between 1 and 8 actions.");
  for (size_t i = 0; i < actions.size(); ++i) {
    Status status;
    std::visit(
        [&](const auto& a) {
          using T = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<T, Action::Move> || std::is_same_v<T, Action::Copy>) {
            status = check_destination(a.destination, check_paths, watched);
          } else if constexpr (std::is_same_v<T, Action::Rename>) {
            status = validate_template(a.template_);
          } else if (i + 1 != actions.size()) {
            status = fail("Trash must be the final action.");
          }
        },
        actions[i].variant);
    if (!status) return status;
  }
  return {};
}

// The checks of a configuration, on the parts that a configuration and a rule bundle share.
Status validate_records(uint32_t schema_version, const std::vector<Folder>& folders, const std::vector<Rule>& rules,
                        bool check_paths) {
  if (schema_version != 1)
    return fail(fmt::format("Unsupported rule schema {}. This build supports version 1.", schema_version));
  if (folders.size() > 100 || rules.size() > 500)
    return fail("A configuration may contain at most 100 folders and 500 rules.");

  std::unordered_set<std::string_view> folder_ids;
  std::vector<WatchedFolder> watched;
  for (const Folder& folder : folders) {
    if (auto id = check_id(folder.id); !id) return id;
    if (!folder_ids.insert(folder.id).second) return fail("Duplicate folder ID.");
    if (!filled_within(folder.name, 120)) return fail("Folder names must contain between 1 and 120 bytes.");
    if (!filled_within(folder.path, 4096)) return fail("A folder path is missing or too long.");
    if (!check_paths) continue;
    auto resolved = directory(folder.path, false);
    if (!resolved) return fail(std::move(resolved.error()));
    for (const WatchedFolder& earlier : watched)
      if (is_within(*resolved, earlier.resolved) || is_within(earlier.resolved, *resolved))
        return fail("Watched folders must not overlap: " + lossy_utf8(folder.path));
    watched.push_back({std::move(*resolved), folder.recursive});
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
    if (auto status = check_actions(rule.actions, check_paths, watched); !status) return status;
  }
  return {};
}

}  // namespace

Status Config::validate(bool check_paths) const {
  return validate_records(schema_version, folders, rules, check_paths);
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

Status RuleBundle::validate(bool check_paths) const {
  if (format != "quorrel.rules") return fail("This is not a Quorrel rule export.");
  // The export time is not examined.
  return validate_records(schema_version, folders, rules, check_paths);
}

}  // namespace model
