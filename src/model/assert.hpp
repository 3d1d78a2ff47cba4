#pragma once
// QUORREL_ASSERT(condition): a precondition that no type or attribute can state, checked where
// QUORREL_ASSERTIONS is defined (by the build option of that name, on in the sanitizer builds) and
// compiled out elsewhere, where the condition is not even evaluated. A failed check prints the
// condition with its file and line on standard error and aborts.
//
// Not the standard assert: the builds of the test command define NDEBUG, and leaving it out there
// would also change the libraries' inline code (nlohmann/json's assertions, for one) in those
// builds only; this check answers to the project's own option and to nothing else.

namespace model {
[[noreturn]] void assertion_failed(const char* condition, const char* file, int line) noexcept;
}  // namespace model

#if defined(QUORREL_ASSERTIONS)
#define QUORREL_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::model::assertion_failed(#condition, __FILE__, __LINE__))
#else
#define QUORREL_ASSERT(condition) static_cast<void>(0)
#endif
