#include "files/matcher.hpp"

#include <re2/re2.h>

#include <optional>
#include <string>

#include "files/path_text.hpp"
#include "model/regex.hpp"
#include "model/text.hpp"

namespace files {
namespace {

bool text_holds(model::TextOperator op, std::string_view name, std::string_view value) {
  switch (op) {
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
  return op == model::NumberOperator::GreaterThan ? actual > limit : actual < limit;
}

bool extension_holds(std::string_view list, std::string_view lower_name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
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
  CompiledCondition out{condition, nullptr};
  if (const auto* name = std::get_if<model::Condition::Name>(&condition.variant);
      name != nullptr && name->op == model::TextOperator::Matches) {
    auto compiled = model::compile_name_expression(name->value, name->case_sensitive);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    out.expression = std::move(*compiled);
  }
  return out;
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
    bool holds = false;
    if (const auto* text = std::get_if<model::Condition::Name>(&compiled.condition.variant)) {
      if (compiled.expression) {
        holds = re2::RE2::PartialMatch(*name, *compiled.expression);
      } else if (text->op == model::TextOperator::Matches) {
        return model::fail("Missing compiled filename expression.");
      } else if (text->case_sensitive) {
        holds = text_holds(text->op, *name, text->value);
      } else {
        holds = text_holds(text->op, lowered(), model::to_lower(text->value));
      }
    } else if (const auto* ext = std::get_if<model::Condition::Extension>(&compiled.condition.variant)) {
      holds = extension_holds(ext->value, lowered());
    } else if (const auto* size = std::get_if<model::Condition::Size>(&compiled.condition.variant)) {
      holds = number_holds(size->op, fingerprint.length, size->value);
    } else if (const auto* age = std::get_if<model::Condition::ModifiedAge>(&compiled.condition.variant)) {
      holds = number_holds(age->op, age_days, age->value);
    }
    if (match_mode == model::MatchMode::All && !holds) return false;
    if (match_mode == model::MatchMode::Any && holds) return true;
  }
  return match_mode == model::MatchMode::All;
}

}  // namespace files
