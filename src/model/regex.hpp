#pragma once
// Compiling the regular expression of a "matches" filename condition. Validation and matching share this
// one compiler, so a rule that validates always builds a matcher. Any thread may call it.
//
// Syntax and semantics are RE2's: UTF-8, Perl-like syntax, leftmost-first, unanchored search unless the
// expression anchors itself. Unicode classes such as \p{L} and \pN work, and case-insensitive matching
// folds Unicode letters. The Perl shorthands \d, \w, \s and \b are ASCII-only in RE2: \d does not match
// Arabic-Indic digits and \w does not match "é"; \p{Nd} and \p{L} do. This is kept deliberately rather
// than rewritten, so an expression means what RE2's documentation says it means.

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "model/error.hpp"

namespace model {

// The compiled-size limit of a filename expression, in bytes of RE2 program instructions.
inline constexpr int64_t kNameExpressionMaxBytes = 1'048'576;

// How many compiled expressions (and refusals) the process keeps, and how many bytes of program they may
// hold together; past either bound the least recently used go first.
inline constexpr size_t kNameExpressionCacheEntries = 256;
inline constexpr int64_t kNameExpressionCacheBytes = 16 * kNameExpressionMaxBytes;

// Compiles `pattern` with RE2: case-insensitive unless `case_sensitive`, the compiled-size limit above,
// everything else at RE2's defaults (UTF-8, unanchored search). A failure is the compiler's own error
// text as a single message (for a program over the limit, RE2's text followed by the limit in bytes);
// the caller adds its own context.
//
// Each distinct pattern and flag is compiled once and its outcome kept (within the bounds above): a
// large expression takes the compiler tens of milliseconds, and every validation, start, save and
// preview asks again for each condition. A refusal is kept as the same refusal, never as an expression.
// Any thread may call it; the expression handed out is shared and RE2 matches on it from many threads.
Result<std::shared_ptr<const re2::RE2>> compile_name_expression(std::string_view pattern, bool case_sensitive);

}  // namespace model
