// The strict readers of the configuration records. One set of templates serves every input: each
// reader pulls from a source (JSON text read as it goes, or a value parsed by the command bridge)
// and fills the record directly. Every declared key is required, every other key refused, and the
// first fault ends the reading with one error and no record.

#include <array>
#include <bitset>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "model/config.hpp"
#include "model/json_source.hpp"

namespace model {
namespace {

using json_input::fail;
using json_input::Kind;
using json_input::Number;

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  std::string text = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += "`" + std::string(names[i]) + "`";
  }
  return text;
}

[[noreturn]] void fail_unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  if (keys.empty()) fail("unknown field `" + std::string(key) + "`, there are no fields");
  fail("unknown field `" + std::string(key) + "`, expected " + one_of(keys));
}

[[noreturn]] void fail_unknown_variant(std::string_view value, std::span<const std::string_view> values) {
  fail("unknown variant `" + std::string(value) + "`, expected " + one_of(values));
}

[[noreturn]] void fail_duplicate_field(std::string_view key) { fail("duplicate field `" + std::string(key) + "`"); }

[[noreturn]] void fail_missing_field(std::string_view key) { fail("missing field `" + std::string(key) + "`"); }

[[noreturn]] void fail_too_many(size_t count) {
  fail("invalid length " + std::to_string(count) + ", expected fewer elements in array");
}

template <size_t N>
size_t index_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return N;
}

// ---- Plain field values ----

template <class S>
bool read_bool(S& s) {
  if (s.peek() != Kind::Boolean) s.fail_type("a boolean");
  return s.read_bool();
}

template <class S>
std::string read_string(S& s) {
  if (s.peek() != Kind::String) s.fail_type("a string");
  return s.read_string();
}

// An integer literal within [0, max]; `type` names the field's type in messages.
template <class S>
uint64_t read_unsigned(S& s, uint64_t max, std::string_view type) {
  if (s.peek() != Kind::Number) s.fail_type(type);
  const Number number = s.read_number();
  switch (number.form) {
    case Number::Form::Unsigned:
      if (number.unsigned_value <= max) return number.unsigned_value;
      break;
    case Number::Form::Negative:
      break;
    case Number::Form::Real:
      fail("invalid type: " + json_input::describe(number) + ", expected " + std::string(type));
  }
  fail("invalid value: " + json_input::describe(number) + ", expected " + std::string(type));
}

template <class S>
uint32_t read_u32(S& s) {
  return static_cast<uint32_t>(read_unsigned(s, std::numeric_limits<uint32_t>::max(), "u32"));
}

template <class S>
uint64_t read_u64(S& s) {
  return read_unsigned(s, std::numeric_limits<uint64_t>::max(), "u64");
}

// Any JSON number, as the nearest double.
template <class S>
double read_real(S& s) {
  if (s.peek() != Kind::Number) s.fail_type("f64");
  const Number number = s.read_number();
  switch (number.form) {
    case Number::Form::Unsigned:
      return static_cast<double>(number.unsigned_value);
    case Number::Form::Negative:
      return static_cast<double>(number.negative_value);
    case Number::Form::Real:
      break;
  }
  return number.real;
}

template <class S, class F>
auto read_list(S& s, F read_element) {
  if (s.peek() != Kind::Array) s.fail_type("a sequence");
  std::vector<decltype(read_element(s))> list;
  auto array = s.begin_array();
  while (s.next_element(array)) list.push_back(read_element(s));
  return list;
}

// ---- Enumerations ----

// The values' words in their listed order, as the writer spells them.
template <class E>
const auto& enum_names() {
  return kWords<E>;
}

template <class E>
E enum_named(std::string_view name) {
  const auto& names = enum_names<E>();
  const size_t index = index_of(names, name);
  if (index == names.size()) fail_unknown_variant(name, names);
  return static_cast<E>(index);
}

// A value's string, or an object whose single member is the value's string with null.
template <class E, class S>
E read_enum(S& s) {
  switch (s.peek()) {
    case Kind::String:
      return enum_named<E>(s.read_string());
    case Kind::Object: {
      auto object = s.begin_object();
      std::string key;
      if (!s.next_key(object, key)) fail("invalid value: map, expected map with a single key");
      const E value = enum_named<E>(key);
      if (s.peek() != Kind::Null) s.fail_type("unit");
      s.read_null();
      if (s.next_key(object, key)) fail("invalid value: map, expected map with a single key");
      return value;
    }
    default:
      s.fail_type("enum " + std::string(kNames<E>.type));
  }
}

// ---- Records ----
//
// Fields<R> lists a record's keys in declaration order and reads the field at an index; the
// generic readers below supply the object and array forms around it.

template <class R>
struct Fields;

template <class S>
Condition read_condition(S& s);
template <class S>
Action read_action(S& s);
template <class S>
Folder read_folder(S& s);
template <class S>
Rule read_rule(S& s);

template <>
struct Fields<Folder> {
  static constexpr std::string_view expectation = "struct Folder";
  static constexpr std::string_view length = "struct Folder with 4 elements";
  static constexpr std::array<std::string_view, 4> keys{"id", "name", "path", "recursive"};
  template <class S>
  static void read(S& s, Folder& r, size_t index) {
    switch (index) {
      case 0:
        r.id = read_string(s);
        break;
      case 1:
        r.name = read_string(s);
        break;
      case 2:
        r.path = read_string(s);
        break;
      default:
        r.recursive = read_bool(s);
    }
  }
};

template <>
struct Fields<Rule> {
  static constexpr std::string_view expectation = "struct Rule";
  static constexpr std::string_view length = "struct Rule with 8 elements";
  static constexpr std::array<std::string_view, 8> keys{"id",        "folderId",   "name",    "enabled",
                                                        "matchMode", "conditions", "actions", "collision"};
  template <class S>
  static void read(S& s, Rule& r, size_t index) {
    switch (index) {
      case 0:
        r.id = read_string(s);
        break;
      case 1:
        r.folder_id = read_string(s);
        break;
      case 2:
        r.name = read_string(s);
        break;
      case 3:
        r.enabled = read_bool(s);
        break;
      case 4:
        r.match_mode = read_enum<MatchMode>(s);
        break;
      case 5:
        r.conditions = read_list(s, [](S& e) { return read_condition(e); });
        break;
      case 6:
        r.actions = read_list(s, [](S& e) { return read_action(e); });
        break;
      default:
        r.collision = read_enum<CollisionPolicy>(s);
    }
  }
};

template <>
struct Fields<Config> {
  static constexpr std::string_view expectation = "struct Config";
  static constexpr std::string_view length = "struct Config with 5 elements";
  static constexpr std::array<std::string_view, 5> keys{"schemaVersion", "folders", "rules", "paused", "theme"};
  template <class S>
  static void read(S& s, Config& r, size_t index) {
    switch (index) {
      case 0:
        r.schema_version = read_u32(s);
        break;
      case 1:
        r.folders = read_list(s, [](S& e) { return read_folder(e); });
        break;
      case 2:
        r.rules = read_list(s, [](S& e) { return read_rule(e); });
        break;
      case 3:
        r.paused = read_bool(s);
        break;
      default:
        r.theme = read_enum<ThemeMode>(s);
    }
  }
};

template <>
struct Fields<RuleBundle> {
  static constexpr std::string_view expectation = "struct RuleBundle";
  static constexpr std::string_view length = "struct RuleBundle with 5 elements";
  static constexpr std::array<std::string_view, 5> keys{"format", "schemaVersion", "exportedAt", "folders", "rules"};
  template <class S>
  static void read(S& s, RuleBundle& r, size_t index) {
    switch (index) {
      case 0:
        r.format = read_string(s);
        break;
      case 1:
        r.schema_version = read_u32(s);
        break;
      case 2:
        r.exported_at = read_string(s);
        break;
      case 3:
        r.folders = read_list(s, [](S& e) { return read_folder(e); });
        break;
      default:
        r.rules = read_list(s, [](S& e) { return read_rule(e); });
    }
  }
};

template <>
struct Fields<Condition::Name> {
  static constexpr std::string_view length = "struct variant Condition::Name with 3 elements";
  static constexpr std::array<std::string_view, 3> keys{"operator", "value", "caseSensitive"};
  template <class S>
  static void read(S& s, Condition::Name& r, size_t index) {
    switch (index) {
      case 0:
        r.op = read_enum<TextOperator>(s);
        break;
      case 1:
        r.value = read_string(s);
        break;
      default:
        r.case_sensitive = read_bool(s);
    }
  }
};

template <>
struct Fields<Condition::Extension> {
  static constexpr std::string_view length = "struct variant Condition::Extension with 1 element";
  static constexpr std::array<std::string_view, 1> keys{"value"};
  template <class S>
  static void read(S& s, Condition::Extension& r, size_t) {
    r.value = read_string(s);
  }
};

template <>
struct Fields<Condition::Size> {
  static constexpr std::string_view length = "struct variant Condition::Size with 2 elements";
  static constexpr std::array<std::string_view, 2> keys{"operator", "value"};
  template <class S>
  static void read(S& s, Condition::Size& r, size_t index) {
    if (index == 0) {
      r.op = read_enum<NumberOperator>(s);
    } else {
      r.value = read_u64(s);
    }
  }
};

template <>
struct Fields<Condition::ModifiedAge> {
  static constexpr std::string_view length = "struct variant Condition::ModifiedAge with 2 elements";
  static constexpr std::array<std::string_view, 2> keys{"operator", "value"};
  template <class S>
  static void read(S& s, Condition::ModifiedAge& r, size_t index) {
    if (index == 0) {
      r.op = read_enum<NumberOperator>(s);
    } else {
      r.value = read_real(s);
    }
  }
};

// Move, copy and rename each hold one string.
template <class R, std::string_view const& Length, std::string_view const& Key, std::string R::*Member>
struct OneStringFields {
  static constexpr std::string_view length = Length;
  static constexpr std::array<std::string_view, 1> keys{Key};
  template <class S>
  static void read(S& s, R& r, size_t) {
    r.*Member = read_string(s);
  }
};

inline constexpr std::string_view kMoveLength = "struct variant Action::Move with 1 element";
inline constexpr std::string_view kCopyLength = "struct variant Action::Copy with 1 element";
inline constexpr std::string_view kRenameLength = "struct variant Action::Rename with 1 element";
inline constexpr std::string_view kDestination = "destination";
inline constexpr std::string_view kTemplate = "template";

template <>
struct Fields<Action::Move> : OneStringFields<Action::Move, kMoveLength, kDestination, &Action::Move::destination> {};
template <>
struct Fields<Action::Copy> : OneStringFields<Action::Copy, kCopyLength, kDestination, &Action::Copy::destination> {};
template <>
struct Fields<Action::Rename> : OneStringFields<Action::Rename, kRenameLength, kTemplate, &Action::Rename::template_> {
};
template <>
struct Fields<Action::Trash> {
  // Only its array form can fall short, and it has nothing to fall short of.
  static constexpr std::string_view length = "unit variant Action::Trash";
  static constexpr std::array<std::string_view, 0> keys{};
  template <class S>
  static void read(S&, Action::Trash&, size_t) {}
};

template <class R>
void require_all(const std::bitset<8>& seen) {
  for (size_t i = 0; i < Fields<R>::keys.size(); ++i) {
    if (!seen[i]) fail_missing_field(Fields<R>::keys[i]);
  }
}

// Object form, read member by member as the source yields them.
template <class R, class S>
void read_object_fields(S& s, typename S::Object& object, R& record) {
  std::bitset<8> seen;
  std::string key;
  while (s.next_key(object, key)) {
    const size_t index = index_of(Fields<R>::keys, key);
    if (index == Fields<R>::keys.size()) fail_unknown_field(key, Fields<R>::keys);
    if (seen[index]) fail_duplicate_field(key);
    seen.set(index);
    Fields<R>::read(s, record, index);
  }
  require_all<R>(seen);
}

// Array form: the values in declaration order after `before` elements already taken (a tag).
template <class R, class S>
void read_array_fields(S& s, typename S::Array& array, R& record, size_t before) {
  for (size_t i = 0; i < Fields<R>::keys.size(); ++i) {
    if (!s.next_element(array))
      fail("invalid length " + std::to_string(i) + ", expected " + std::string(Fields<R>::length));
    Fields<R>::read(s, record, i);
  }
  if (s.next_element(array)) {
    fail_too_many(before + Fields<R>::keys.size() + s.skip_rest(array));
  }
}

template <class R, class S>
R read_struct(S& s) {
  R record{};
  switch (s.peek()) {
    case Kind::Object: {
      auto object = s.begin_object();
      read_object_fields(s, object, record);
      return record;
    }
    case Kind::Array: {
      auto array = s.begin_array();
      read_array_fields(s, array, record, 0);
      return record;
    }
    default:
      s.fail_type(Fields<R>::expectation);
  }
}

template <class S>
Folder read_folder(S& s) {
  return read_struct<Folder>(s);
}

template <class S>
Rule read_rule(S& s) {
  return read_struct<Rule>(s);
}

// ---- Tagged variants ----

template <class S>
using Members = std::vector<std::pair<std::string, typename S::Captured>>;

// A variant's keys read from the members collected around its tag, in the order collected.
template <class R, class S>
R read_member_fields(const S& s, const Members<S>& members) {
  R record{};
  std::bitset<8> seen;
  for (const auto& [key, captured] : members) {
    const size_t index = index_of(Fields<R>::keys, key);
    if (index == Fields<R>::keys.size()) fail_unknown_field(key, Fields<R>::keys);
    if (seen[index]) fail_duplicate_field(key);
    seen.set(index);
    auto value = s.sub(captured);
    Fields<R>::read(value, record, index);
  }
  require_all<R>(seen);
  return record;
}

struct ConditionTags {
  using Variant = Condition;
  static constexpr std::string_view tag_key = "field";
  static constexpr std::string_view expectation = "internally tagged enum Condition";
  static constexpr std::array<std::string_view, 4> names{"name", "extension", "size", "modifiedAge"};
};

struct ActionTags {
  using Variant = Action;
  static constexpr std::string_view tag_key = "kind";
  static constexpr std::string_view expectation = "internally tagged enum Action";
  static constexpr auto& names = kWords<ActionKind>;
};

// The tag names the alternative of the same index in the record's variant.
template <class Tags, class S>
size_t read_tag(S& s) {
  if (s.peek() != Kind::String) s.fail_type("variant identifier");
  const std::string value = s.read_string();
  const size_t index = index_of(Tags::names, value);
  if (index == Tags::names.size()) fail_unknown_variant(value, Tags::names);
  return index;
}

template <class V, size_t I = 0, class F>
V dispatch(size_t index, F&& read_alternative) {
  using Alternative = std::variant_alternative_t<I, typename V::Variant>;
  if constexpr (I + 1 < std::variant_size_v<typename V::Variant>) {
    if (index != I) return dispatch<V, I + 1>(index, std::forward<F>(read_alternative));
  }
  return V{typename V::Variant(std::in_place_index<I>, read_alternative(std::type_identity<Alternative>{}))};
}

template <class Tags, class S>
typename Tags::Variant read_tagged(S& s) {
  using V = typename Tags::Variant;
  // A new alternative without its tag name could never be read.
  static_assert(Tags::names.size() == std::variant_size_v<typename V::Variant>);
  switch (s.peek()) {
    case Kind::Object: {
      auto object = s.begin_object();
      std::optional<size_t> tag;
      Members<S> members;
      std::string key;
      while (s.next_key(object, key)) {
        if (key == Tags::tag_key) {
          if (tag) fail_duplicate_field(key);
          tag = read_tag<Tags>(s);
        } else {
          members.emplace_back(std::move(key), s.capture());
        }
      }
      if (!tag) fail_missing_field(Tags::tag_key);
      return dispatch<V>(*tag, [&]<class R>(std::type_identity<R>) {
        // The trash action declares no keys and ignores whatever else its object holds.
        if constexpr (std::is_same_v<R, Action::Trash>) {
          return R{};
        } else {
          return read_member_fields<R>(s, members);
        }
      });
    }
    case Kind::Array: {
      auto array = s.begin_array();
      if (!s.next_element(array)) fail_missing_field(Tags::tag_key);
      const size_t tag = read_tag<Tags>(s);
      return dispatch<V>(tag, [&]<class R>(std::type_identity<R>) {
        R record{};
        read_array_fields(s, array, record, 1);
        return record;
      });
    }
    default:
      s.fail_type(Tags::expectation);
  }
}

template <class S>
Condition read_condition(S& s) {
  return read_tagged<ConditionTags>(s);
}

template <class S>
Action read_action(S& s) {
  return read_tagged<ActionTags>(s);
}

// ---- Entry points ----

// JSON text or bytes: exactly one value and nothing after it but whitespace. Every error names
// where reading stopped.
template <class R>
Result<R> read_json_text(std::string_view text) {
  json_input::TextSource source(text);
  try {
    R record = read_struct<R>(source);
    source.finish();
    return record;
  } catch (const json_input::ReadFailure& failure) {
    return model::fail(failure.message + source.position());
  } catch (const std::bad_alloc&) {
    return model::fail("out of memory" + source.position());
  }
}

template <class R>
Result<R> read_json_value(const nlohmann::json& value) {
  json_input::ValueSource source(value);
  try {
    return read_struct<R>(source);
  } catch (const json_input::ReadFailure& failure) {
    return model::fail(failure.message);
  } catch (const std::bad_alloc&) {
    return model::fail("out of memory");
  }
}

}  // namespace

Result<Config> Config::read_text(std::string_view text) { return read_json_text<Config>(text); }

Result<Config> Config::read_value(const nlohmann::json& value) { return read_json_value<Config>(value); }

Result<RuleBundle> RuleBundle::read_bytes(std::string_view bytes) { return read_json_text<RuleBundle>(bytes); }

Result<RuleBundle> RuleBundle::read_value(const nlohmann::json& value) { return read_json_value<RuleBundle>(value); }

Result<Rule> Rule::read_value(const nlohmann::json& value) { return read_json_value<Rule>(value); }

}  // namespace model
