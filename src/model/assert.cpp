/*
 * Prints a failed QUORREL_ASSERT condition with its file and line on standard error, then aborts.
 */
#include "model/assert.hpp"

#include <cstdio>
#include <cstdlib>

namespace model {

void assertion_failed(const char* condition, const char* file, int line) noexcept {
  std::fprintf(stderr, "Quorrel: assertion failed at %s:%d: %s\n", file, line, condition);
  // Never returns, as the [[noreturn]] declaration requires.
  std::abort();
}

}  // namespace model
