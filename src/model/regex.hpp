#pragma once
// Compiling the regular expression of a "matches" filename condition. Validation and matching share this
// one compiler, so a rule that validates always builds a matcher. Pure; any thread may call it.
//
// Syntax and semantics are RE2's: UTF-8, Perl-like syntax, leftmost-first, unanchored search unless the
// expression anchors itself. Unicode classes such as \p{L} and \pN work, and case-insensitive matching
// folds Unicode letters. The Perl shorthands \d, \w, \s and \b are ASCII-only in RE2: \d does not match
// Arabic-Indic digits and \w does not match "é"; \p{Nd} and \p{L} do. This is kept deliberately rather
// than rewritten, so an expression means what RE2's documentation says it means.

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "model/error.hpp"

namespace model {

// The compiled-size limit of a filename expression, in bytes of RE2 program instructions.
inline constexpr int64_t kNameExpressionMaxBytes = 1'048'576;

// Compiles `pattern` with RE2: case-insensitive unless `case_sensitive`, the compiled-size limit above,
// everything else at RE2's defaults (UTF-8, unanchored search). A failure is the compiler's own error
// text as a single message (for a program over the limit, RE2's text followed by the limit in bytes);
// the caller adds its own context.
Result<std::unique_ptr<re2::RE2>> compile_name_expression(std::string_view pattern, bool case_sensitive);

}  // namespace model
