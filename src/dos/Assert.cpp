/*
 * Prints the broken condition with its file and line to standard error, then aborts the process.
 */
#include "dos/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace veltar::dos {

void AssertionFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "veltar: assertion failed at %s:%d: %s\n", file, line,
               condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace veltar::dos
