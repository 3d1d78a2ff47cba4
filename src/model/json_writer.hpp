#pragma once
// The one writer of the compact JSON form, for every described record (model/record.hpp) and every
// value a field can hold. The same value always gives the same bytes: no whitespace between tokens,
// members in declaration order, strings escaped by write_string, reals by write_real, enumerations
// as their words. It appends straight to the caller's buffer, without a tree of JSON values whose
// layout could drift; the rule revision digests these bytes.
//
// Plain functions without state; any thread; writing into memory never fails.

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "model/names.hpp"
#include "model/record.hpp"

namespace model {

// A JSON string literal: the quotation mark, the backslash and the control characters escaped
// (\b \t \n \f \r, the others as \u00xx), every other byte as it stands.
void write_string(std::string_view text, std::string& out);
// A real in the shortest form that reads back as the same double (30.0, 0.5, 1e-6, 1e+16); null
// for a value that is not finite.
void write_real(double value, std::string& out);

namespace json_output {

template <class T>
void write_value(const T& value, std::string& out);

inline void write_key(std::string_view key, std::string& out) {
  out += '"';
  out += key;
  out += "\":";
}

// Whether a field written only when set holds something.
template <class M>
bool is_set(const M& member) {
  if constexpr (IsOptional<M>::value) {
    return member.has_value();
  } else {
    static_assert(std::is_same_v<M, std::string>, "a field written only when set is text or an optional");
    return !member.empty();
  }
}

// Each field's `,"key":` made once, so that a member's comma and key are one append (a fingerprint
// is written for every file of every pass).
template <Described R>
struct KeyTexts {
  static constexpr size_t kFields = kKeys<R>.size();
  static constexpr std::array<size_t, kFields + 1> kStart = [] {
    std::array<size_t, kFields + 1> start{};
    for (size_t i = 0; i < kFields; ++i) start[i + 1] = start[i] + kKeys<R>[i].size() + 4;
    return start;
  }();
  static constexpr std::array<char, kStart[kFields]> kText = [] {
    std::array<char, kStart[kFields]> text{};
    size_t at = 0;
    for (const std::string_view key : kKeys<R>) {
      text[at++] = ',';
      text[at++] = '"';
      for (const char c : key) text[at++] = c;
      text[at++] = '"';
      text[at++] = ':';
    }
    return text;
  }();
};

// The fields of `record` as members of an object being written, a comma before each but the first;
// returns whether any was written.
template <Described R>
bool write_fields(const R& record, std::string& out, bool first = true) {
  size_t index = 0;
  for_each_field<R>([&](const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    const size_t field = index++;
    const auto& member = record.*(f.member);
    if constexpr (only_when_set(F::kPresence)) {
      if (!is_set(member)) return;
    }
    const size_t begin = KeyTexts<R>::kStart[field] + (first ? 1 : 0);
    out.append(KeyTexts<R>::kText.data() + begin, KeyTexts<R>::kStart[field + 1] - begin);
    first = false;
    if constexpr (only_when_set(F::kPresence) && IsOptional<typename F::Member>::value) {
      // An optional written only when set is its value, never null.
      write_value(*member, out);
    } else {
      write_value(member, out);
    }
  });
  return !first;
}

template <Described R>
void write_record(const R& record, std::string& out) {
  constexpr auto& form = kForm<R>;
  if constexpr (Tagged<R>) {
    out += '{';
    const auto& alternatives = record.*(form.member);
    write_key(form.tag_key, out);
    std::visit(
        [&](const auto& alternative) {
          using A = std::remove_cvref_t<decltype(alternative)>;
          write_string(kForm<A>.tag, out);
          json_output::write_fields(alternative, out, false);
        },
        alternatives);
    out += '}';
  } else if constexpr (form.shape == Shape::Tuple) {
    out += '[';
    bool first = true;
    for_each_field<R>([&](const auto& f) {
      if (!first) out += ',';
      first = false;
      write_value(record.*(f.member), out);
    });
    out += ']';
  } else {
    out += '{';
    json_output::write_fields(record, out);
    out += '}';
  }
}

template <class T>
void write_value(const T& value, std::string& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    write_string(value, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, double>) {
    write_real(value, out);
  } else if constexpr (std::is_integral_v<T>) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr);
  } else if constexpr (HasNames<T>) {
    write_string(to_string(value), out);
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ',';
      write_value(value[i], out);
    }
    out += ']';
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      write_value(*value, out);
    } else {
      out += "null";
    }
  } else {
    static_assert(Described<T>,
                  "a field holds text, a boolean, a number, an enumeration with a name table, a list, "
                  "an optional or a described record");
    write_record(value, out);
  }
}

}  // namespace json_output

// Appends the compact JSON of `value`.
template <class T>
void write_json(const T& value, std::string& out) {
  json_output::write_value(value, out);
}

// Appends the member `"key":value` into an object being written.
template <class T>
void write_member(std::string_view key, const T& value, std::string& out) {
  json_output::write_key(key, out);
  json_output::write_value(value, out);
}

// Appends a record's fields as the members of an object being written, without its braces.
template <Described R>
void write_fields(const R& record, std::string& out) {
  json_output::write_fields(record, out);
}

}  // namespace model
