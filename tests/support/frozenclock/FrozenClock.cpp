// Preloaded into a program under test (LD_PRELOAD): the wall clock stands
// at VELTAR_FROZEN_CLOCK, seconds since the epoch, so that two runs write
// the same times and message identifiers. Unlike faketime it opens no file
// and keeps no descriptor, so it serves runs started with their standard
// descriptors closed. Every other clock runs as it does. Test support only;
// built without the sanitizers, which it is loaded ahead of.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

time_t FrozenSecond() {
  static const time_t second = [] {
    const char* value = std::getenv("VELTAR_FROZEN_CLOCK");
    return value == nullptr
               ? time_t{0}
               : static_cast<time_t>(std::strtoll(value, nullptr, 10));
  }();
  return second;
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) {
  if (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) {
    now->tv_sec = FrozenSecond();
    now->tv_nsec = 0;
    return 0;
  }
  return static_cast<int>(syscall(SYS_clock_gettime, clock, now));
}
