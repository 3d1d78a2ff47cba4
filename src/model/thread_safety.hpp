#pragma once
// Clang's thread-safety attributes, so that the locking rules a header states are checked by the
// compiler (-Wthread-safety in the clang build) instead of being comments the next change can break.
// On other compilers every macro expands to nothing.
//
// A capability is a mutex; a scoped capability is an object that holds one from its creation to
// its destruction (or its release()). GUARDED_BY names the mutex a field needs, REQUIRES the
// mutexes a function needs held, EXCLUDES those it takes itself and so must not be held on entry
// (none is re-entrant), ACQUIRED_AFTER the mutexes that must already be held, if at all, before
// this one is taken.

#if defined(__clang__)
#define QUORREL_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define QUORREL_THREAD_ATTRIBUTE(x)
#endif

#define QUORREL_CAPABILITY(name) QUORREL_THREAD_ATTRIBUTE(capability(name))
#define QUORREL_SCOPED_CAPABILITY QUORREL_THREAD_ATTRIBUTE(scoped_lockable)
#define QUORREL_GUARDED_BY(mutex) QUORREL_THREAD_ATTRIBUTE(guarded_by(mutex))
#define QUORREL_PT_GUARDED_BY(mutex) QUORREL_THREAD_ATTRIBUTE(pt_guarded_by(mutex))
#define QUORREL_ACQUIRED_AFTER(...) QUORREL_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define QUORREL_ACQUIRED_BEFORE(...) QUORREL_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define QUORREL_REQUIRES(...) QUORREL_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define QUORREL_EXCLUDES(...) QUORREL_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define QUORREL_ACQUIRE(...) QUORREL_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define QUORREL_RELEASE(...) QUORREL_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// For the few bodies that implement a lock: the analysis cannot follow them, and they are the
// reason everything else can be checked.
#define QUORREL_NO_THREAD_SAFETY_ANALYSIS QUORREL_THREAD_ATTRIBUTE(no_thread_safety_analysis)
