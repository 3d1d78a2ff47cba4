#pragma once
// The configuration records: plain values, copied freely, shared by nobody. Every field is
// always present. Fields stand in declaration order, which is also the order of their JSON keys.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "model/error.hpp"
#include "model/json_writer.hpp"
#include "model/names.hpp"
#include "model/paths.hpp"
#include "model/record.hpp"

namespace model {

// Enumerations are numbered from 0 in their listed order; each table gives the values their JSON
// words (model::to_string, model::from_string).
enum class TextOperator : uint8_t { Is, Contains, StartsWith, EndsWith, Matches };
constexpr auto name_table(TextOperator) {
  using enum TextOperator;
  return make_names<TextOperator>(
      "TextOperator",
      {{Is, "is"}, {Contains, "contains"}, {StartsWith, "startsWith"}, {EndsWith, "endsWith"}, {Matches, "matches"}});
}

enum class NumberOperator : uint8_t { GreaterThan, LessThan };
constexpr auto name_table(NumberOperator) {
  using enum NumberOperator;
  return make_names<NumberOperator>("NumberOperator", {{GreaterThan, "greaterThan"}, {LessThan, "lessThan"}});
}

enum class MatchMode : uint8_t { All, Any };
constexpr auto name_table(MatchMode) {
  using enum MatchMode;
  return make_names<MatchMode>("MatchMode", {{All, "all"}, {Any, "any"}});
}

enum class CollisionPolicy : uint8_t { Skip, KeepBoth };
constexpr auto name_table(CollisionPolicy) {
  using enum CollisionPolicy;
  return make_names<CollisionPolicy>("CollisionPolicy", {{Skip, "skip"}, {KeepBoth, "keepBoth"}});
}

enum class ThemeMode : uint8_t { Light, Dark, System };
constexpr auto name_table(ThemeMode) {
  using enum ThemeMode;
  return make_names<ThemeMode>("ThemeMode", {{Light, "light"}, {Dark, "dark"}, {System, "system"}});
}

// Reading JSON into these records (the read_* functions below) is strict: every declared key is
// required and read as its field's type, any other key is refused (the trash action alone ignores
// the other members of its object), and a record may also be given as an array of its values in
// declaration order. A reader returns the whole record or the first fault as one error, never part
// of a record; it adds no context of its own. Text and bytes must hold exactly one JSON value
// (nesting at most 127 levels, whitespace only space, tab, line feed and carriage return, strings
// well-formed UTF-8, no key twice) and their errors end with " at line L column C". A parsed value
// is visited in ascending byte order of its keys and its errors carry no position. Any thread may
// call the readers; they hold no state.

struct Folder {
  std::string id;
  std::string name;
  std::string path;
  bool recursive = false;

  bool operator==(const Folder&) const = default;
};

constexpr auto json_form(std::type_identity<Folder>) {
  return record<Folder>("Folder", field("id", &Folder::id), field("name", &Folder::name), field("path", &Folder::path),
                        field("recursive", &Folder::recursive));
}

struct Condition {
  struct Name {
    TextOperator op = TextOperator::Is;  // JSON key "operator"
    std::string value;
    bool case_sensitive = false;  // JSON key "caseSensitive"
    bool operator==(const Name&) const = default;
  };
  struct Extension {
    std::string value;
    bool operator==(const Extension&) const = default;
  };
  struct Size {
    NumberOperator op = NumberOperator::GreaterThan;
    uint64_t value = 0;
    bool operator==(const Size&) const = default;
  };
  struct ModifiedAge {
    NumberOperator op = NumberOperator::GreaterThan;
    double value = 0;  // days; compared as a real, so 0 equals -0
    bool operator==(const ModifiedAge&) const = default;
  };
  using Variant = std::variant<Name, Extension, Size, ModifiedAge>;

  Variant variant;

  bool operator==(const Condition&) const = default;
};

// A condition is one object whose tag member `field` names its variant, followed by the variant's
// own keys.
constexpr auto json_form(std::type_identity<Condition>) { return tagged("Condition", "field", &Condition::variant); }
constexpr auto json_form(std::type_identity<Condition::Name>) {
  using C = Condition::Name;
  return variant_record<C>("name", "Condition::Name", field("operator", &C::op), field("value", &C::value),
                           field("caseSensitive", &C::case_sensitive));
}
constexpr auto json_form(std::type_identity<Condition::Extension>) {
  using C = Condition::Extension;
  return variant_record<C>("extension", "Condition::Extension", field("value", &C::value));
}
constexpr auto json_form(std::type_identity<Condition::Size>) {
  using C = Condition::Size;
  return variant_record<C>("size", "Condition::Size", field("operator", &C::op), field("value", &C::value));
}
constexpr auto json_form(std::type_identity<Condition::ModifiedAge>) {
  using C = Condition::ModifiedAge;
  return variant_record<C>("modifiedAge", "Condition::ModifiedAge", field("operator", &C::op),
                           field("value", &C::value));
}

// What an action does, and so what a planned step of it does. The alternatives of
// Action::Variant stand in this order.
enum class ActionKind : uint8_t { Move, Copy, Rename, Trash };

// The kind's word, the `kind` of an action and of a planned step wherever one is stored or shown.
constexpr auto name_table(ActionKind) {
  using enum ActionKind;
  return make_names<ActionKind>("ActionKind", {{Move, "move"}, {Copy, "copy"}, {Rename, "rename"}, {Trash, "trash"}});
}

struct Action {
  struct Move {
    std::string destination;
    bool operator==(const Move&) const = default;
  };
  struct Copy {
    std::string destination;
    bool operator==(const Copy&) const = default;
  };
  struct Rename {
    std::string template_;  // JSON key "template"
    bool operator==(const Rename&) const = default;
  };
  struct Trash {
    bool operator==(const Trash&) const = default;
  };
  using Variant = std::variant<Move, Copy, Rename, Trash>;

  Variant variant;

  bool operator==(const Action&) const = default;

  // Which of the four the action is.
  ActionKind kind() const { return static_cast<ActionKind>(variant.index()); }
};

// An action is one object whose tag member `kind` is its kind's word, followed by the variant's
// own keys; a trash action is the tag alone.
constexpr auto json_form(std::type_identity<Action>) { return tagged("Action", "kind", &Action::variant); }
constexpr auto json_form(std::type_identity<Action::Move>) {
  return variant_record<Action::Move>(to_string(ActionKind::Move), "Action::Move",
                                      field("destination", &Action::Move::destination));
}
constexpr auto json_form(std::type_identity<Action::Copy>) {
  return variant_record<Action::Copy>(to_string(ActionKind::Copy), "Action::Copy",
                                      field("destination", &Action::Copy::destination));
}
constexpr auto json_form(std::type_identity<Action::Rename>) {
  return variant_record<Action::Rename>(to_string(ActionKind::Rename), "Action::Rename",
                                        field("template", &Action::Rename::template_));
}
constexpr auto json_form(std::type_identity<Action::Trash>) {
  return unit_variant<Action::Trash>(to_string(ActionKind::Trash), "Action::Trash");
}

struct Rule {
  std::string id;
  std::string folder_id;  // JSON key "folderId"
  std::string name;
  bool enabled = false;
  MatchMode match_mode = MatchMode::All;  // JSON key "matchMode"
  std::vector<Condition> conditions;
  std::vector<Action> actions;
  CollisionPolicy collision = CollisionPolicy::Skip;

  bool operator==(const Rule&) const = default;

  // Reads a rule from a value parsed by the command bridge (nlohmann's parser: a literal without a
  // minus sign is held unsigned, and a signed integer zero stands for the literal -0).
  static Result<Rule> read_value(const nlohmann::json& value);
};

constexpr auto json_form(std::type_identity<Rule>) {
  return record<Rule>("Rule", field("id", &Rule::id), field("folderId", &Rule::folder_id), field("name", &Rule::name),
                      field("enabled", &Rule::enabled), field("matchMode", &Rule::match_mode),
                      field("conditions", &Rule::conditions), field("actions", &Rule::actions),
                      field("collision", &Rule::collision));
}

struct Config {
  uint32_t schema_version = 1;  // JSON key "schemaVersion"
  std::vector<Folder> folders;
  std::vector<Rule> rules;
  bool paused = false;
  ThemeMode theme = ThemeMode::Light;

  bool operator==(const Config&) const = default;

  // Appends the compact JSON form to `out`. Never fails.
  void serialize(std::string& out) const;
  // The compact JSON form in a new buffer.
  std::string to_json() const;

  // Checks the records in a fixed order and returns the first problem; with `check_paths`
  // folder and destination paths are also inspected on the file system: folders are compared with
  // each other, and destinations with every folder, by path key and by identity, and none may be
  // in `off_limits` (nor may a folder watched with subfolders contain one). Never changes a record.
  Status validate(bool check_paths, const OffLimits& off_limits = {}) const;

  // The first folder whose id equals `id` as exact text, or "Watched folder no longer exists."
  Result<Folder> folder(std::string_view id) const;

  // Reads JSON text held in a string (the stored configuration).
  static Result<Config> read_text(std::string_view text);
  // Reads a value parsed by the command bridge.
  static Result<Config> read_value(const nlohmann::json& value);
};

constexpr auto json_form(std::type_identity<Config>) {
  return record<Config>("Config", field("schemaVersion", &Config::schema_version), field("folders", &Config::folders),
                        field("rules", &Config::rules), field("paused", &Config::paused),
                        field("theme", &Config::theme));
}

struct RuleBundle {
  std::string format;           // "quorrel.rules"
  uint32_t schema_version = 1;  // JSON key "schemaVersion"
  std::string exported_at;      // JSON key "exportedAt", RFC 3339 in UTC
  std::vector<Folder> folders;
  std::vector<Rule> rules;

  bool operator==(const RuleBundle&) const = default;

  // A bundle of copies of every folder and rule, exported now.
  static RuleBundle from_config(const Config& config);
  // The format marker, then the checks of Config::validate.
  Status validate(bool check_paths, const OffLimits& off_limits = {}) const;

  // Reads JSON text as raw bytes (a bundle file): strings must be well-formed UTF-8.
  static Result<RuleBundle> read_bytes(std::string_view bytes);
  // Reads a value parsed by the command bridge.
  static Result<RuleBundle> read_value(const nlohmann::json& value);
};

constexpr auto json_form(std::type_identity<RuleBundle>) {
  return record<RuleBundle>("RuleBundle", field("format", &RuleBundle::format),
                            field("schemaVersion", &RuleBundle::schema_version),
                            field("exportedAt", &RuleBundle::exported_at), field("folders", &RuleBundle::folders),
                            field("rules", &RuleBundle::rules));
}

// Compact writers (model::write_json writes any of the records). write_folders and write_rules write
// the member `"folders":[...]` or `"rules":[...]` into an object being written; write_conditions and
// write_actions write a bare array.
void write_folders(const std::vector<Folder>& folders, std::string& out);
void write_rules(const std::vector<Rule>& rules, std::string& out);
void write_conditions(const std::vector<Condition>& conditions, std::string& out);
void write_actions(const std::vector<Action>& actions, std::string& out);

// The path checks of one watched folder on its own, as validate does them: its path resolved
// (model::directory, `must_exist` false) and located, and not overlapping `off_limits`.
Result<Location> locate_folder(const Folder& folder, const OffLimits& off_limits);

// The rule revision: 64 lower-case hexadecimal digits of SHA-256 over the rule's behaviour.
Result<std::string> rule_revision(const Rule& rule, const Folder& folder);
// Checks a rename template; the first problem is the error.
Status validate_template(std::string_view template_text);

// True when the text is a UUID in one of the four accepted forms; otherwise the parser's error.
Status parse_uuid(std::string_view text);
// A new random UUID, hyphenated lower case.
std::string random_uuid();

}  // namespace model
