#pragma once
// One description of each record's JSON form: its fields in declaration order, each a key and the
// member it holds, which the one generic writer (model/json_writer.hpp) and the one generic reader
// (model/json_reader.hpp) both walk, so a new field is one line beside its member. A record gets
// its description by declaring, in its own namespace,
//
//   constexpr auto json_form(std::type_identity<Folder>) {
//     return model::record<Folder>("Folder", model::field("id", &Folder::id), ...);
//   }
//
// What a field's value is follows from its member's type: text, a boolean, an integer (u32, u64,
// i64), a real, an enumeration with a name table (model/names.hpp), a list, a nullable value (an
// optional), or another described record. A tagged variant (a record holding a std::variant whose
// alternatives are described records) is described by `tagged`.
//
// Plain constant data; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace model {

// Where a field stands in the JSON form, and when it is written.
enum class Presence : uint8_t {
  Required,    // in every form, always written
  Defaulted,   // an object may leave it out (it then reads as none); an array holds it; always written
  WhenSet,     // written only when set; an object may leave it out, and an array may end before it
  ObjectOnly,  // written only when set, and only in the object form: an array never holds it
};

// Whether a field is written only when set (and so, when it is an optional, as its value, never null).
constexpr bool only_when_set(Presence presence) {
  return presence == Presence::WhenSet || presence == Presence::ObjectOnly;
}

// How a record's reader treats what it does not expect.
enum class Reading : uint8_t {
  // The configuration records, which users and the window write: an undeclared key is refused,
  // and values are read in the order of the input, the first fault ending the reading. An
  // enumeration is its word, or an object whose one member is the word with null.
  Strict,
  // The journal's records, which this program wrote, perhaps in another version: undeclared keys
  // are ignored; the members are placed first, then the missing keys are looked for and the
  // values read, both in declaration order; an array's length is checked before its values. An
  // enumeration is its word alone.
  Tolerant,
};

enum class Shape : uint8_t {
  Struct,         // an object of the fields, or an array of their values
  StructVariant,  // an alternative of a tagged variant: the tag, then its fields
  UnitVariant,    // an alternative without fields: the tag alone; other members are ignored
  Tuple,          // an array of exactly the fields' values, never an object
};

template <class R, class M, Presence P = Presence::Required>
struct Field {
  using Record = R;
  using Member = M;
  static constexpr Presence kPresence = P;

  std::string_view key;
  M R::*member;
  // For an enumeration in a tolerant record: the whole message for a word that no value has; by
  // default the message names the word and lists the words in order.
  std::string_view unknown_word = {};

  constexpr Field unknown(std::string_view message) const { return {key, member, message}; }
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member};
}
template <class R, class M>
constexpr Field<R, M, Presence::Defaulted> defaulted(std::string_view key, M R::*member) {
  return {key, member};
}
template <class R, class M>
constexpr Field<R, M, Presence::WhenSet> when_set(std::string_view key, M R::*member) {
  return {key, member};
}
template <class R, class M>
constexpr Field<R, M, Presence::ObjectOnly> object_only(std::string_view key, M R::*member) {
  return {key, member};
}

template <class R, class... Fields>
struct RecordForm {
  using Record = R;
  static constexpr size_t kSize = sizeof...(Fields);

  std::string_view name;  // as messages name the record: "Rule", "Condition::Name"
  std::string_view tag;   // an alternative's tag word ("name", "move"); empty for other shapes
  Shape shape;
  Reading reading;
  std::tuple<Fields...> fields;
};

// A tagged variant: one JSON object whose tag member names the alternative, followed by that
// alternative's fields. The alternatives are those of the held std::variant, in its order, each
// described with its tag word by `variant_record` or `unit_variant`.
template <class V, class Variant>
struct TaggedForm {
  using Record = V;
  using Alternatives = Variant;

  std::string_view name;     // "Condition": messages say "internally tagged enum Condition"
  std::string_view tag_key;  // "field", "kind"
  Variant V::*member;
};

template <class R, class... M, Presence... P>
constexpr RecordForm<R, Field<R, M, P>...> record(std::string_view name, Field<R, M, P>... fields) {
  return {name, {}, Shape::Struct, Reading::Strict, {fields...}};
}

template <class R, class... M, Presence... P>
constexpr RecordForm<R, Field<R, M, P>...> tolerant_record(std::string_view name, Field<R, M, P>... fields) {
  return {name, {}, Shape::Struct, Reading::Tolerant, {fields...}};
}

// A tolerant record written as an array of its values: [path, fingerprint].
template <class R, class... M>
constexpr RecordForm<R, Field<R, M>...> tuple_record(Field<R, M>... fields) {
  return {{}, {}, Shape::Tuple, Reading::Tolerant, {fields...}};
}

template <class R, class... M>
constexpr RecordForm<R, Field<R, M>...> variant_record(std::string_view tag, std::string_view name,
                                                       Field<R, M>... fields) {
  return {name, tag, Shape::StructVariant, Reading::Strict, {fields...}};
}

template <class R>
constexpr RecordForm<R> unit_variant(std::string_view tag, std::string_view name) {
  return {name, tag, Shape::UnitVariant, Reading::Strict, {}};
}

template <class V, class Variant>
constexpr TaggedForm<V, Variant> tagged(std::string_view name, std::string_view tag_key, Variant V::*member) {
  return {name, tag_key, member};
}

template <class T>
concept Described = requires {
  json_form(std::type_identity<T>{});
};

// The field values that are neither plain nor records.
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

namespace record_detail {

template <class F>
struct IsTagged : std::false_type {};
template <class V, class Variant>
struct IsTagged<TaggedForm<V, Variant>> : std::true_type {};

// Keys are written between quotation marks as they stand, so they must need no escape.
constexpr bool plain_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

template <class Form>
constexpr bool plain_keys(const Form& form) {
  if constexpr (IsTagged<Form>::value) {
    return plain_key(form.tag_key);
  } else {
    return std::apply([](const auto&... f) { return (plain_key(f.key) && ... && true); }, form.fields);
  }
}

}  // namespace record_detail

// The description of T, checked.
template <Described T>
inline constexpr auto kForm = [] {
  constexpr auto form = json_form(std::type_identity<T>{});
  static_assert(std::is_same_v<typename decltype(form)::Record, T>, "a record's form must describe that record");
  static_assert(record_detail::plain_keys(form), "keys are letters, digits and underscores");
  return form;
}();

template <class T>
concept Tagged = Described<T> && record_detail::IsTagged<std::remove_cvref_t<decltype(kForm<T>)>>::value;

// The keys of a record's fields in declaration order.
template <Described R>
requires(!Tagged<R>) inline constexpr auto kKeys =
    std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, kForm<R>.fields);

// Calls `visit` with each field of R's description in declaration order.
template <class R, class Visit>
constexpr void for_each_field(Visit&& visit) {
  std::apply([&](const auto&... f) { (visit(f), ...); }, kForm<R>.fields);
}

// Calls `visit` with the field at `index`, known only at run time.
template <class R, class Visit>
void visit_field(size_t index, Visit&& visit) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (void)((index == I ? (visit(std::get<I>(kForm<R>.fields)), true) : false) || ...);
  }
  (std::make_index_sequence<std::remove_cvref_t<decltype(kForm<R>)>::kSize>{});
}

// The tag words of a tagged variant's alternatives, in the variant's order.
template <Tagged V>
inline constexpr auto kTags = [] {
  using Alternatives = typename std::remove_cvref_t<decltype(kForm<V>)>::Alternatives;
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{kForm<std::variant_alternative_t<I, Alternatives>>.tag...};
  }
  (std::make_index_sequence<std::variant_size_v<Alternatives>>{});
}();

}  // namespace model
