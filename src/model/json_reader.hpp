#pragma once
// The one reader of the JSON form, for every described record (model/record.hpp) and every value a
// field can hold, pulling from any source of model/json_source.hpp. It fills the record directly
// and throws json_input::ReadFailure with the first fault; the callers' entry points (read_text,
// read_value ...) catch it and return it as one error, never a part of a record. A record's
// description says how strictly it is read (model::Reading).
//
// Messages: "unknown field `x`, expected one of `a`, `b`", "duplicate field `x`",
// "missing field `x`", "unknown variant `x`, expected `a` or `b`",
// "invalid type: string \"a\", expected u64", "invalid value: integer `-1`, expected u32",
// "invalid length 3, expected struct Folder with 4 elements",
// "invalid length 5, expected fewer elements in array".
//
// Pure functions; any thread.

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "model/json_source.hpp"
#include "model/names.hpp"
#include "model/record.hpp"

namespace model::json_input {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

[[noreturn]] void fail_unknown_field(std::string_view key, std::span<const std::string_view> keys);
[[noreturn]] void fail_unknown_variant(std::string_view value, std::span<const std::string_view> values);
[[noreturn]] void fail_duplicate_field(std::string_view key);
[[noreturn]] void fail_missing_field(std::string_view key);
[[noreturn]] void fail_too_many(size_t count);
// "invalid length 3, expected struct Folder with 4 elements".
[[noreturn]] void fail_too_few(size_t count, std::string_view what, size_t wanted);

template <size_t N>
size_t index_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return N;
}

// ---- Plain values ----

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

// An integer literal within the range of T; `type` names the field's type in messages.
template <class T, class S>
T read_integer(S& s, std::string_view type) {
  if (s.peek() != Kind::Number) s.fail_type(type);
  const Number number = s.read_number();
  const auto found = [&] { return describe(number, s.real_text()) + ", expected " + std::string(type); };
  switch (number.form) {
    case Number::Form::Unsigned:
      if (number.unsigned_value <= static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return static_cast<T>(number.unsigned_value);
      break;
    case Number::Form::Negative:
      if constexpr (std::is_same_v<T, int64_t>) return number.negative_value;
      break;
    case Number::Form::Real:
      fail("invalid type: " + found());
  }
  fail("invalid value: " + found());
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

template <HasNames E>
E named_value(std::string_view word, std::string_view unknown_word) {
  if (const std::optional<E> value = from_string<E>(word)) return *value;
  if (!unknown_word.empty()) fail(std::string(unknown_word));
  fail_unknown_variant(word, kWords<E>);
}

// A strict record's enumeration: the value's word, or an object whose single member is the word
// with null.
template <HasNames E, class S>
E read_enum(S& s) {
  switch (s.peek()) {
    case Kind::String:
      return named_value<E>(s.read_string(), {});
    case Kind::Object: {
      auto object = s.begin_object();
      std::string key;
      if (!s.next_key(object, key)) fail("invalid value: map, expected map with a single key");
      const E value = named_value<E>(key, {});
      if (s.peek() != Kind::Null) s.fail_type("unit");
      s.read_null();
      if (s.next_key(object, key)) fail("invalid value: map, expected map with a single key");
      return value;
    }
    default:
      s.fail_type("enum " + std::string(kNames<E>.type));
  }
}

// A tolerant record's enumeration: its word alone.
template <HasNames E, class S>
E read_word(S& s, std::string_view unknown_word) {
  return named_value<E>(read_string(s), unknown_word);
}

template <Described R, class S>
R read_record(S& s);

// A value of type T in a field of a record read as `reading`.
template <class T, Reading reading, class S>
T read_value(S& s, std::string_view unknown_word = {}) {
  if constexpr (std::is_same_v<T, std::string>) {
    return read_string(s);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(s);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return read_integer<uint32_t>(s, "u32");
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return read_integer<uint64_t>(s, "u64");
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return read_integer<int64_t>(s, "i64");
  } else if constexpr (std::is_same_v<T, double>) {
    return read_real(s);
  } else if constexpr (HasNames<T>) {
    if constexpr (reading == Reading::Strict) {
      return read_enum<T>(s);
    } else {
      return read_word<T>(s, unknown_word);
    }
  } else if constexpr (IsVector<T>::value) {
    if (s.peek() != Kind::Array) s.fail_type("a sequence");
    T list;
    auto array = s.begin_array();
    while (s.next_element(array)) list.push_back(read_value<typename T::value_type, reading>(s, unknown_word));
    return list;
  } else if constexpr (IsOptional<T>::value) {
    if (s.peek() == Kind::Null) {
      s.read_null();
      return std::nullopt;
    }
    return read_value<typename T::value_type, reading>(s, unknown_word);
  } else {
    static_assert(Described<T>,
                  "a field holds text, a boolean, a number, an enumeration with a name table, a list, "
                  "an optional or a described record");
    return read_record<T>(s);
  }
}

// ---- Records ----

template <class R>
inline constexpr Reading kReading = kForm<R>.reading;

template <class R>
inline constexpr size_t kFieldCount = std::remove_cvref_t<decltype(kForm<R>)>::kSize;

template <class R, class S>
void read_field(S& s, R& record, size_t index) {
  visit_field<R>(index, [&](const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    using M = typename F::Member;
    if constexpr (only_when_set(F::kPresence) && IsOptional<M>::value) {
      // An optional that is written only when set is its value when present, never null.
      record.*(f.member) = read_value<typename M::value_type, kReading<R>>(s, f.unknown_word);
    } else {
      record.*(f.member) = read_value<M, kReading<R>>(s, f.unknown_word);
    }
  });
}

template <class R>
inline constexpr std::array<Presence, kFieldCount<R>> kPresence = [] {
  std::array<Presence, kFieldCount<R>> presence{};
  size_t i = 0;
  for_each_field<R>([&](const auto& f) { presence[i++] = std::remove_cvref_t<decltype(f)>::kPresence; });
  return presence;
}();

// The fields an array holds, as indices into the declaration: every field but those of the
// object form alone.
template <class R>
inline constexpr size_t kArrayFields = [] {
  size_t count = 0;
  for (const Presence p : kPresence<R>) count += p != Presence::ObjectOnly ? 1 : 0;
  return count;
}();

template <class R>
inline constexpr std::array<size_t, kArrayFields<R>> kArrayOrder = [] {
  std::array<size_t, kArrayFields<R>> order{};
  size_t n = 0;
  for (size_t i = 0; i < kFieldCount<R>; ++i) {
    if (kPresence<R>[i] != Presence::ObjectOnly) order[n++] = i;
  }
  return order;
}();

// The fewest values an array may hold: those before the first field it may end before.
template <class R>
inline constexpr size_t kArrayRequired = [] {
  size_t count = 0;
  while (count < kArrayFields<R> && kPresence<R>[kArrayOrder<R>[count]] != Presence::WhenSet) ++count;
  return count;
}();

template <class R>
std::string_view kind_text() {
  return kForm<R>.shape == Shape::Struct ? "struct " : "struct variant ";
}

template <class R>
void require_all(const std::bitset<kFieldCount<R>>& seen) {
  for (size_t i = 0; i < kFieldCount<R>; ++i) {
    if (!seen[i] && kPresence<R>[i] == Presence::Required) fail_missing_field(kKeys<R>[i]);
  }
}

// One member of a strict record, read as it comes.
template <class R, class S>
void read_strict_member(S& s, R& record, std::bitset<kFieldCount<R>>& seen, std::string_view key) {
  const size_t index = index_of(kKeys<R>, key);
  if (index == kFieldCount<R>) fail_unknown_field(key, kKeys<R>);
  if (seen[index]) fail_duplicate_field(key);
  seen.set(index);
  read_field(s, record, index);
}

template <class R, class S>
void read_object_fields(S& s, typename S::Object& object, R& record) {
  std::bitset<kFieldCount<R>> seen;
  std::string key;
  if constexpr (kReading<R> == Reading::Strict) {
    while (s.next_key(object, key)) read_strict_member(s, record, seen, key);
    require_all<R>(seen);
  } else {
    std::array<std::optional<typename S::Captured>, kFieldCount<R>> members;
    while (s.next_key(object, key)) {
      const size_t index = index_of(kKeys<R>, key);
      auto captured = s.capture();
      if (index == kFieldCount<R>) continue;
      if (seen[index]) fail_duplicate_field(key);
      seen.set(index);
      members[index] = std::move(captured);
    }
    require_all<R>(seen);
    for (size_t i = 0; i < kFieldCount<R>; ++i) {
      if (!members[i]) continue;
      auto value = s.sub(*members[i]);
      read_field(value, record, i);
    }
  }
}

// Array form: the values in declaration order, after `before` elements already taken (a tag).
template <class R, class S>
void read_array_fields(S& s, typename S::Array& array, R& record, size_t before) {
  if constexpr (kReading<R> == Reading::Strict) {
    static_assert(kArrayRequired<R> == kFieldCount<R>, "a strict record holds every field in every form");
    for (size_t i = 0; i < kFieldCount<R>; ++i) {
      if (!s.next_element(array))
        fail_too_few(i, std::string(kind_text<R>()) + std::string(kForm<R>.name), kFieldCount<R>);
      read_field(s, record, i);
    }
    if (s.next_element(array)) fail_too_many(before + kFieldCount<R> + s.skip_rest(array));
  } else {
    std::vector<typename S::Captured> values;
    while (s.next_element(array)) values.push_back(s.capture());
    const size_t count = before + values.size();
    if constexpr (kForm<R>.shape == Shape::Tuple) {
      if (values.size() != kFieldCount<R>) {
        fail("invalid length " + std::to_string(count) + ", expected a tuple of size " +
             std::to_string(kFieldCount<R>));
      }
    } else {
      if (values.size() < kArrayRequired<R>)
        fail_too_few(count, std::string(kind_text<R>()) + std::string(kForm<R>.name), kArrayRequired<R>);
      if (values.size() > kArrayFields<R>) fail_too_many(count);
    }
    for (size_t i = 0; i < values.size(); ++i) {
      auto value = s.sub(values[i]);
      read_field(value, record, kArrayOrder<R>[i]);
    }
  }
}

// ---- Tagged variants ----

template <class S>
using Members = std::vector<std::pair<std::string, typename S::Captured>>;

// A variant's keys read from the members collected around its tag, in the order collected.
template <class R, class S>
R read_member_fields(const S& s, const Members<S>& members) {
  R record{};
  std::bitset<kFieldCount<R>> seen;
  for (const auto& [key, captured] : members) {
    auto value = s.sub(captured);
    read_strict_member(value, record, seen, key);
  }
  require_all<R>(seen);
  return record;
}

// The tag names the alternative of the same index in the record's variant.
template <class V, class S>
size_t read_tag(S& s) {
  if (s.peek() != Kind::String) s.fail_type("variant identifier");
  const std::string value = s.read_string();
  const size_t index = index_of(kTags<V>, value);
  if (index == kTags<V>.size()) fail_unknown_variant(value, kTags<V>);
  return index;
}

template <class V, size_t I = 0, class F>
V with_alternative(size_t index, F&& read_alternative) {
  using Alternatives = typename std::remove_cvref_t<decltype(kForm<V>)>::Alternatives;
  using Alternative = std::variant_alternative_t<I, Alternatives>;
  if constexpr (I + 1 < std::variant_size_v<Alternatives>) {
    if (index != I) return with_alternative<V, I + 1>(index, std::forward<F>(read_alternative));
  }
  // The record holds the variant alone (its alternatives' defaults make it no default of its own).
  static_assert(std::is_aggregate_v<V> && sizeof(V) == sizeof(Alternatives));
  return V{Alternatives(std::in_place_index<I>, read_alternative(std::type_identity<Alternative>{}))};
}

template <class V, class S>
V read_tagged(S& s) {
  constexpr auto& form = kForm<V>;
  switch (s.peek()) {
    case Kind::Object: {
      auto object = s.begin_object();
      std::optional<size_t> tag;
      Members<S> members;
      std::string key;
      while (s.next_key(object, key)) {
        if (key == form.tag_key) {
          if (tag) fail_duplicate_field(key);
          tag = read_tag<V>(s);
        } else {
          members.emplace_back(std::move(key), s.capture());
        }
      }
      if (!tag) fail_missing_field(form.tag_key);
      return with_alternative<V>(*tag, [&]<class A>(std::type_identity<A>) {
        // An alternative without fields ignores whatever else its object holds.
        if constexpr (kForm<A>.shape == Shape::UnitVariant) {
          return A{};
        } else {
          return read_member_fields<A>(s, members);
        }
      });
    }
    case Kind::Array: {
      auto array = s.begin_array();
      if (!s.next_element(array)) fail_missing_field(form.tag_key);
      const size_t tag = read_tag<V>(s);
      return with_alternative<V>(tag, [&]<class A>(std::type_identity<A>) {
        A record{};
        read_array_fields(s, array, record, 1);
        return record;
      });
    }
    default:
      s.fail_type("internally tagged enum " + std::string(form.name));
  }
}

template <Described R, class S>
R read_record(S& s) {
  if constexpr (Tagged<R>) {
    return read_tagged<R>(s);
  } else {
    R record{};
    if constexpr (kForm<R>.shape == Shape::Tuple) {
      if (s.peek() != Kind::Array) s.fail_type("a tuple of size " + std::to_string(kFieldCount<R>));
      auto array = s.begin_array();
      read_array_fields(s, array, record, 0);
      return record;
    } else {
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
          s.fail_type(std::string(kind_text<R>()) + std::string(kForm<R>.name));
      }
    }
  }
}

}  // namespace model::json_input

namespace model {

// Reads a T (a described record or any field value) from `source`; throws json_input::ReadFailure.
template <class T, class S>
T read_json(S& source) {
  if constexpr (Described<T>) {
    return json_input::read_record<T>(source);
  } else {
    return json_input::read_value<T, Reading::Tolerant>(source);
  }
}

}  // namespace model
