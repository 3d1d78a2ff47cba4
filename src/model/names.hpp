#pragma once
// One name table per enumeration: every value beside its word, in the enumeration's order, in one
// place that the writers, the readers, the store and the window all look words up in. An
// enumeration gets its table by declaring, in its own namespace,
//
//   constexpr auto name_table(MatchMode) {
//     return model::make_names<MatchMode>("MatchMode", {{MatchMode::All, "all"}, {MatchMode::Any, "any"}});
//   }
//
// and a new value is one more line there. The table is checked when it is first used: it must
// hold every value of the enumeration, each once, in their order from 0, so a value without its
// word, or a word standing in for the wrong value, does not compile.
//
// Plain constant data; any thread.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace model {

template <class E>
struct Named {
  E value;
  std::string_view word;
};

template <class E, size_t N>
struct NameTable {
  std::string_view type;  // the enumeration as messages name it: "TextOperator"
  std::array<Named<E>, N> names;
};

// A table from its entries; the number of entries is counted, never typed.
template <class E, size_t N>
consteval NameTable<E, N> make_names(std::string_view type, const Named<E> (&entries)[N]) {
  NameTable<E, N> table{type, {}};
  for (size_t i = 0; i < N; ++i) table.names[i] = entries[i];
  return table;
}

namespace names_detail {

// Whether V is one of its enumeration's enumerators. The compiler spells a template argument that
// names an enumerator by its name and any other value of the type as a cast, "(E)5" (GCC and
// Clang alike; an anonymous namespace may add its own parentheses before the name), which is all
// the language lets a program learn about the values an enumeration declares.
template <auto V>
consteval bool is_enumerator() {
  const std::string_view signature = __PRETTY_FUNCTION__;
  const size_t start = signature.rfind("= ");
  const size_t end = signature.rfind(']');
  if (start == std::string_view::npos || end == std::string_view::npos || end < start) return false;
  const std::string_view spelled = signature.substr(start + 2, end - start - 2);
  const size_t close = spelled.rfind(')');
  if (close == std::string_view::npos) return true;
  const std::string_view after = spelled.substr(close + 1);
  if (after.empty()) return true;
  for (const char c : after) {
    if ((c < '0' || c > '9') && c != '-') return true;
  }
  return false;
}

template <class E, size_t... I>
consteval size_t leading_enumerators(std::index_sequence<I...>) {
  constexpr bool named[] = {is_enumerator<static_cast<E>(I)>()...};
  size_t count = 0;
  while (count < sizeof...(I) && named[count]) ++count;
  return count;
}

// How many enumerators E declares with the values 0, 1, 2 ... (the enumerations here are numbered
// from 0 without gaps; 64 is far beyond the largest).
template <class E>
inline constexpr size_t kEnumerators = leading_enumerators<E>(std::make_index_sequence<64>{});

template <class E, size_t N>
consteval bool in_order(const NameTable<E, N>& table) {
  for (size_t i = 0; i < N; ++i) {
    if (static_cast<size_t>(table.names[i].value) != i) return false;
  }
  return true;
}

}  // namespace names_detail

template <class E>
concept HasNames = std::is_enum_v<E> && requires {
  name_table(E{});
};

// The table of E, checked.
template <HasNames E>
inline constexpr auto kNames = [] {
  constexpr auto table = name_table(E{});
  static_assert(table.names.size() == names_detail::kEnumerators<E>,
                "the name table must give every value of the enumeration its word");
  static_assert(names_detail::in_order(table), "the name table must list the values in their order from 0");
  return table;
}();

// The value's word; empty for a number no value has.
template <HasNames E>
constexpr std::string_view to_string(E value) {
  const auto index = static_cast<size_t>(value);
  return index < kNames<E>.names.size() ? kNames<E>.names[index].word : std::string_view();
}

// The value whose word is `word` exactly; none for any other text.
template <HasNames E>
constexpr std::optional<E> from_string(std::string_view word) {
  for (const Named<E>& named : kNames<E>.names) {
    if (named.word == word) return named.value;
  }
  return std::nullopt;
}

// Every word of E in the enumeration's order.
template <HasNames E>
inline constexpr auto kWords = [] {
  std::array<std::string_view, kNames<E>.names.size()> words{};
  for (size_t i = 0; i < words.size(); ++i) words[i] = kNames<E>.names[i].word;
  return words;
}();

}  // namespace model
