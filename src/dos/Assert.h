// Invariants of the program's own state, stated where they hold and checked
// in the builds that run the tests and the fuzz targets (Debug, and any
// build with the sanitizers or the fuzzer), compiled out of a release build.
// A broken one is a fault of the program, never of the host's files: damage
// in a file is told to a DamageReporter (bbsdata/Damage.h), not asserted.
#pragma once

#ifndef VELTAR_ASSERTS
#ifdef NDEBUG
#define VELTAR_ASSERTS 0
#else
#define VELTAR_ASSERTS 1
#endif
#endif

namespace veltar::dos {

// Says which invariant broke where, on standard error, and aborts: nothing
// the program holds can be trusted after it, so no exit hook runs.
[[noreturn]] void AssertionFailed(const char* condition, const char* file,
                                  int line);

}  // namespace veltar::dos

#if VELTAR_ASSERTS
#define VELTAR_ASSERT(condition) \
  (static_cast<bool>(condition)  \
       ? static_cast<void>(0)    \
       : ::veltar::dos::AssertionFailed(#condition, __FILE__, __LINE__))
#else
// Not evaluated, but still compiled, so that it cannot rot.
#define VELTAR_ASSERT(condition) \
  static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif
