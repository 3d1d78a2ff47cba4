#pragma once
// Compiling the regular expression of a "matches" filename condition. Validation and matching share this
// one compiler, so a rule that validates always builds a matcher. Pure; any thread may call it.

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "model/error.hpp"

namespace model {

// The compiled-size limit of a filename expression, in bytes.
inline constexpr int64_t kNameExpressionMaxBytes = 1'048'576;

// Compiles `pattern` with RE2: case-insensitive unless `case_sensitive`, the compiled-size limit above,
// everything else at RE2's defaults (UTF-8, unanchored search). A failure is the compiler's own error
// text as a single message; the caller adds its own context.
Result<std::unique_ptr<re2::RE2>> compile_name_expression(std::string_view pattern, bool case_sensitive);

}  // namespace model
