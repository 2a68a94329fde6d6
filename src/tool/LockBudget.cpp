/*
 * Measures elapsed time as the difference of two time-of-day readings in milliseconds, and formats
 * such spans for messages.
 */
#include "tool/LockBudget.h"

#include <cstdio>

namespace veltar::tool {

namespace {

constexpr std::int64_t kMillisPerDay = 24LL * 3600 * 1000;

}  // namespace

std::int64_t LockClock::Now() {
  const dos::DosTime time = dos_.GetTime();
  return ((time.hour * 60LL + time.minute) * 60 + time.second) * 1000 +
         time.hundredths * 10LL;
}

std::int64_t LockClock::Millis() {
  const std::int64_t now = Now();
  // A reading below the start means midnight passed: 86399000 then 1000 gives 2000. Whole days are
  // not counted.
  return now >= start_ ? now - start_ : now + kMillisPerDay - start_;
}

std::string Seconds(std::int64_t millis) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(millis) / 1e3);
  return text;
}

}  // namespace veltar::tool
