// The web UI's record types (ui/src/api/types.ts) name the same words and keys as the records the
// backend writes: each enumeration's words, each record's members in the order written, each
// variant's tag. The page reads these texts and sends records back unchanged, so a field or a word
// added on one side only is a fault that would show only at run time.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/app_state.hpp"
#include "files/outcome.hpp"
#include "files/plan.hpp"
#include "model/config.hpp"

namespace {

struct Types {
  // type Name = "a" | "b" | string;  (the words; "string" stands for the open fallback)
  std::map<std::string, std::set<std::string>> unions;
  // interface Name { key: type; ... }  (keys in order, with their types as written)
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> interfaces;
};

std::string trimmed(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \n");
  if (begin == std::string_view::npos) return {};
  return std::string(text.substr(begin, text.find_last_not_of(" \n") - begin + 1));
}

// Without its comments, which say nothing about the members.
std::string source_text() {
  std::ifstream file(QUORREL_UI_TYPES);
  std::stringstream text;
  text << file.rdbuf();
  const std::string source = text.str();
  std::string code;
  for (size_t i = 0; i < source.size(); ++i) {
    if (source.compare(i, 2, "/*") == 0) {
      i = source.find("*/", i);
      if (i == std::string::npos) break;
      ++i;
    } else if (source.compare(i, 2, "//") == 0) {
      i = source.find('\n', i);
      if (i == std::string::npos) break;
      code += '\n';
    } else {
      code += source[i];
    }
  }
  return code;
}

Types read_types() {
  const std::string source = source_text();
  Types types;
  constexpr std::string_view kType = "export type ";
  for (size_t at = source.find(kType); at != std::string::npos; at = source.find(kType, at + 1)) {
    const size_t equals = source.find(" = ", at);
    const size_t end = source.find(';', equals);
    if (equals == std::string::npos || end == std::string::npos) break;
    std::set<std::string> words;
    std::stringstream alternatives(source.substr(equals + 3, end - equals - 3));
    for (std::string part; std::getline(alternatives, part, '|');) {
      part = trimmed(part);
      if (part.size() >= 2 && part.front() == '"' && part.back() == '"') {
        words.insert(part.substr(1, part.size() - 2));
      } else if (part == "string") {
        words.insert("string");
      } else {
        words.clear();  // a union of other types, not of words
        break;
      }
    }
    if (!words.empty()) types.unions[source.substr(at + kType.size(), equals - at - kType.size())] = words;
  }
  constexpr std::string_view kInterface = "export interface ";
  for (size_t at = source.find(kInterface); at != std::string::npos; at = source.find(kInterface, at + 1)) {
    const size_t open = source.find(" {", at);
    const size_t close = source.find('}', open);
    if (open == std::string::npos || close == std::string::npos) break;
    auto& members = types.interfaces[source.substr(at + kInterface.size(), open - at - kInterface.size())];
    std::stringstream body(source.substr(open + 2, close - open - 2));
    for (std::string line; std::getline(body, line, ';');) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string key = trimmed(line.substr(0, colon));
      if (key.ends_with('?')) key.pop_back();
      members.emplace_back(key, trimmed(line.substr(colon + 1)));
    }
  }
  return types;
}

template <class E>
std::set<std::string> words_of() {
  return {model::kWords<E>.begin(), model::kWords<E>.end()};
}

template <class R>
std::vector<std::string> keys_of() {
  return {model::kKeys<R>.begin(), model::kKeys<R>.end()};
}

std::vector<std::string> keys_in(const Types& types, const std::string& name) {
  std::vector<std::string> keys;
  if (auto found = types.interfaces.find(name); found != types.interfaces.end()) {
    for (const auto& [key, type] : found->second) keys.push_back(key);
  }
  return keys;
}

// Each alternative of a tagged variant has its interface, named by its tag ("modifiedAge" gives
// ModifiedAgeCondition): the tag member, whose type is the tag word, then the alternative's keys.
template <model::Tagged V, class A>
void expect_alternative(const Types& types) {
  std::string name(model::kForm<A>.tag);
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  name += model::kForm<V>.name;
  SCOPED_TRACE(name);
  std::vector<std::string> keys{std::string(model::kForm<V>.tag_key)};
  for (std::string_view key : model::kKeys<A>) keys.emplace_back(key);
  EXPECT_EQ(keys_in(types, name), keys);
  const auto found = types.interfaces.find(name);
  if (found == types.interfaces.end() || found->second.empty()) return;
  EXPECT_EQ(found->second.front().second, "\"" + std::string(model::kForm<A>.tag) + "\"");
}

template <model::Tagged V, size_t... I>
void expect_alternatives(const Types& types, std::index_sequence<I...>) {
  using Alternatives = typename std::remove_cvref_t<decltype(model::kForm<V>)>::Alternatives;
  (expect_alternative<V, std::variant_alternative_t<I, Alternatives>>(types), ...);
}

template <model::Tagged V>
void expect_variants(const Types& types) {
  using Alternatives = typename std::remove_cvref_t<decltype(model::kForm<V>)>::Alternatives;
  expect_alternatives<V>(types, std::make_index_sequence<std::variant_size_v<Alternatives>>{});
}

TEST(UiTypes, NameTheWordsAndKeysOfTheRecords) {
  const Types types = read_types();
  ASSERT_FALSE(types.interfaces.empty()) << "no interfaces read from " << QUORREL_UI_TYPES;

  const std::map<std::string, std::set<std::string>> unions = {
      {"TextOperator", words_of<model::TextOperator>()}, {"NumberOperator", words_of<model::NumberOperator>()},
      {"MatchMode", words_of<model::MatchMode>()},       {"CollisionPolicy", words_of<model::CollisionPolicy>()},
      {"ThemeMode", words_of<model::ThemeMode>()},
  };
  for (const auto& [name, words] : unions) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(types.unions.contains(name));
    EXPECT_EQ(types.unions.at(name), words);
  }
  // The status and outcome words the page shows; it keeps an open fallback for words of a newer
  // backend.
  for (auto [name, words] : std::map<std::string, std::set<std::string>>{
           {"EngineState", words_of<engine::EngineState>()}, {"Outcome", words_of<files::Outcome>()}}) {
    SCOPED_TRACE(name);
    words.insert("string");
    ASSERT_TRUE(types.unions.contains(name));
    EXPECT_EQ(types.unions.at(name), words);
  }

  EXPECT_EQ(keys_in(types, "Folder"), keys_of<model::Folder>());
  EXPECT_EQ(keys_in(types, "Rule"), keys_of<model::Rule>());
  EXPECT_EQ(keys_in(types, "Config"), keys_of<model::Config>());
  EXPECT_EQ(keys_in(types, "RuleBundle"), keys_of<model::RuleBundle>());
  EXPECT_EQ(keys_in(types, "PlannedStep"), keys_of<files::PlannedStep>());

  expect_variants<model::Condition>(types);
  expect_variants<model::Action>(types);
}

}  // namespace
