#pragma once
// Compiling the regular expression of a "matches" name condition. Validation and matching both
// compile through here, so an expression that passes validation is one that matching accepts.
//
// Syntax and semantics are RE2's (UTF-8, Perl-like syntax, leftmost-first, unanchored search
// unless the expression anchors itself). Unicode classes such as \p{L} and \pN work, and
// case-insensitive matching folds Unicode letters. The Perl shorthands \d, \w, \s and \b are
// ASCII-only in RE2: \d does not match Arabic-Indic digits and \w does not match "é"; write
// \p{Nd} or \p{L} for those. This is kept deliberately rather than rewritten, so an expression
// means what RE2's documentation says it means.

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "model/error.hpp"

namespace model {

// The largest compiled program accepted, in bytes of RE2 instructions.
inline constexpr size_t kNameExpressionSizeLimit = 1'048'576;

// A compiled expression; immutable and safe to share between threads.
using NameExpression = std::shared_ptr<const re2::RE2>;

// Compiles `pattern`: case-insensitive unless `case_sensitive`. On failure the error is RE2's own
// message, alone (callers add their context); an expression too large names the limit. Any thread.
Result<NameExpression> compile_name_expression(std::string_view pattern, bool case_sensitive);

// True when the expression matches anywhere in `name`.
bool name_expression_matches(const re2::RE2& expression, std::string_view name);

}  // namespace model
