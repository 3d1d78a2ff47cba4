#pragma once
// Rule matching: one rule's conditions ready for testing files, with the expressions of its "matches"
// name conditions compiled once.
//
// A matcher is built and used on one thread (the worker's pass or a preview task); testing never changes
// it and never touches the file system. It owns its copies and does not refer back to the rule.

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "files/fingerprint.hpp"
#include "model/config.hpp"

namespace re2 {
class RE2;
}

namespace files {

struct CompiledCondition {
  model::Condition condition;
  // Set only for a name condition whose operator is "matches".
  std::shared_ptr<const re2::RE2> expression;
};

// Copies one condition and compiles its expression when it is a "matches" name condition (case-insensitive
// unless caseSensitive, compiled-size limit 1 MiB). A compile failure is the expression compiler's error.
model::Result<CompiledCondition> compile_condition(const model::Condition& condition);

class Matcher {
 public:
  // Builds the matcher of a rule; the first compile failure is returned and no matcher is made.
  static model::Result<Matcher> create(const model::Rule& rule);

  // Whether the rule takes the file at `path` with this fingerprint at time `now`. Errors:
  // "Invalid filename." (no last component, or not valid UTF-8) and
  // "Missing compiled filename expression." (a "matches" condition without its expression).
  model::Result<bool> matches(std::string_view path, const Fingerprint& fingerprint,
                              std::chrono::system_clock::time_point now) const;

  std::vector<CompiledCondition> conditions;
  model::MatchMode match_mode = model::MatchMode::All;
};

}  // namespace files
