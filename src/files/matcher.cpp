/*
 * Tests files against one rule's conditions by name, extension, size and modification age.
 * `create` compiles each "matches" name condition once and fails as a whole on the first bad
 * expression. `matches` takes the last path component and the fingerprint and tests the conditions
 * in order, stopping as soon as the match mode decides. The lower-case name is made once per call,
 * and only if a condition asks for it.
 */
#include "files/matcher.hpp"

#include <re2/re2.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "files/path_text.hpp"
#include "model/overloaded.hpp"
#include "model/regex.hpp"
#include "model/text.hpp"

namespace files {
namespace {

bool text_holds(model::TextOperator op, std::string_view name, std::string_view value) {
  switch (op) {
    // The "matches" operator yields false here; such conditions are tested through their compiled
    // expression instead.
    case model::TextOperator::Is:
      return name == value;
    case model::TextOperator::Contains:
      return name.find(value) != std::string_view::npos;
    case model::TextOperator::StartsWith:
      return name.starts_with(value);
    case model::TextOperator::EndsWith:
      return name.ends_with(value);
    case model::TextOperator::Matches:
      break;
  }
  return false;
}

bool number_holds(model::NumberOperator op, auto actual, auto limit) {
  // Any operator other than greater-than means less-than. Both are strict: a 100-byte file against
  // a limit of 100 satisfies neither.
  return op == model::NumberOperator::GreaterThan ? actual > limit : actual < limit;
}

// Each comma-separated item is trimmed, stripped of leading dots, lower-cased and given one dot in
// front. For example, " .JPG, png" becomes ".jpg" and ".png", which "photo.jpg" ends with.
bool extension_holds(std::string_view list, std::string_view lower_name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    // With no comma left, the length is npos, so the item runs to the end of the list.
    std::string_view item = model::trim_ws(list.substr(start, comma == std::string_view::npos ? comma : comma - start));
    while (item.starts_with('.')) item.remove_prefix(1);
    const std::string suffix = "." + model::to_lower(item);
    if (lower_name.ends_with(suffix)) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

}  // namespace

model::Result<CompiledCondition> compile_condition(const model::Condition& condition) {
  using Expression = model::Result<std::shared_ptr<const re2::RE2>>;
  const model::Overloaded compile{
      [](const model::Condition::Name& name) -> Expression {
        // Only "matches" name conditions get an expression; every other condition carries a null
        // one.
        if (name.op != model::TextOperator::Matches) return nullptr;
        return model::compile_name_expression(name.value, name.case_sensitive);
      },
      [](const model::Condition::Extension&) -> Expression { return nullptr; },
      [](const model::Condition::Size&) -> Expression { return nullptr; },
      [](const model::Condition::ModifiedAge&) -> Expression { return nullptr; },
  };
  Expression expression = std::visit(compile, condition.variant);
  if (!expression) return std::unexpected(std::move(expression.error()));
  return CompiledCondition{condition, std::move(*expression)};
}

model::Result<Matcher> Matcher::create(const model::Rule& rule) {
  Matcher matcher;
  matcher.match_mode = rule.match_mode;
  matcher.conditions.reserve(rule.conditions.size());
  for (const model::Condition& condition : rule.conditions) {
    auto compiled = compile_condition(condition);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    matcher.conditions.push_back(std::move(*compiled));
  }
  return matcher;
}

model::Result<bool> Matcher::matches(std::string_view path, const Fingerprint& fingerprint,
                                     std::chrono::system_clock::time_point now) const {
  const std::optional<std::string_view> name = file_name(path);
  if (!name || !model::is_valid_utf8(*name)) return model::fail("Invalid filename.");

  // Times are floored to whole seconds. If the difference overflows int64 it is taken in doubles
  // instead. For example, now 1,000,000 and modified 913,600 give 86,400 s, which is 1.0 day; a
  // future date gives a negative age.
  const int64_t now_seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  int64_t elapsed = 0;
  const double age_days =
      __builtin_sub_overflow(now_seconds, fingerprint.modified_seconds, &elapsed)
          ? (static_cast<double>(now_seconds) - static_cast<double>(fingerprint.modified_seconds)) / 86400.0
          : static_cast<double>(elapsed) / 86400.0;

  // Computed at most once per file, and only when a condition needs it.
  std::optional<std::string> lower_name;
  const auto lowered = [&]() -> const std::string& {
    if (!lower_name) lower_name = model::to_lower(*name);
    return *lower_name;
  };

  for (const CompiledCondition& compiled : conditions) {
    const model::Overloaded test{
        [&](const model::Condition::Name& text) -> model::Result<bool> {
          // Case sensitivity is compiled into the expression, and a partial match may fall
          // anywhere in the name.
          if (compiled.expression) return re2::RE2::PartialMatch(*name, *compiled.expression);
          if (text.op == model::TextOperator::Matches) return model::fail("Missing compiled filename expression.");
          if (text.case_sensitive) return text_holds(text.op, *name, text.value);
          // Without case sensitivity, both the name and the value are lower-cased before
          // comparing.
          return text_holds(text.op, lowered(), model::to_lower(text.value));
        },
        [&](const model::Condition::Extension& ext) -> model::Result<bool> {
          // Extensions are always compared without regard to case.
          return extension_holds(ext.value, lowered());
        },
        [&](const model::Condition::Size& size) -> model::Result<bool> {
          return number_holds(size.op, fingerprint.length, size.value);
        },
        [&](const model::Condition::ModifiedAge& age) -> model::Result<bool> {
          return number_holds(age.op, age_days, age.value);
        },
    };
    auto holds = std::visit(test, compiled.condition.variant);
    // An error from any condition ends the test at once, whatever the match mode.
    if (!holds) return holds;
    if (match_mode == model::MatchMode::All && !*holds) return false;
    if (match_mode == model::MatchMode::Any && *holds) return true;
  }
  // Reached only when nothing decided early: "all" with every condition true, or none at all,
  // gives true; "any" gives false.
  return match_mode == model::MatchMode::All;
}

}  // namespace files
