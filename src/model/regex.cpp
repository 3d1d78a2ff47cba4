#include "model/regex.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

namespace model {

namespace {

// RE2 gives two thirds of max_mem to the forward program; from that it subtracts its program
// header and divides the rest into 8-byte instructions. This budget admits a forward program of
// exactly kNameExpressionMaxBytes bytes (131,072 instructions) and refuses one instruction more,
// as measured against the installed RE2 (see the regex tests). What is left over, for a small
// expression, is the DFA cache; a DFA that runs out falls back to the NFA, which is slower but
// gives the same answers.
constexpr int64_t kMaxMem = 1'573'512;

}  // namespace

Result<std::unique_ptr<re2::RE2>> compile_name_expression(std::string_view pattern, bool case_sensitive) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_case_sensitive(case_sensitive);
  options.set_log_errors(false);
  options.set_max_mem(kMaxMem);
  auto expression = std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (expression->ok()) return expression;
  if (expression->error_code() == RE2::ErrorPatternTooLarge)
    return fail(fmt::format("{} (compiled size limit {} bytes)", expression->error(), kNameExpressionMaxBytes));
  return fail(expression->error());
}

}  // namespace model
