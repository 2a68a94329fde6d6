// The clock services of the waits (WatchTime, BiosTickCount, ReadBiosClock)
// on a real host, over the host's own reading of the time of day and its own
// sleep.
//
// They never return the same value twice in a row: a reading that would
// equal the previous one sleeps until the value changes instead. So a wait
// that reads a clock until it moves sleeps rather than spins. When the host
// clock has not moved at all across such a sleep (a frozen clock, as a
// time-faking library with a fixed date gives), the service adds one unit of
// its own, kept in an offset, so waits still end. GetDate and GetTime are not
// among them: they read the clock as it stands and never sleep.
#pragma once

#include <cstdint>
#include <functional>

#include "dos/Dos.h"

namespace veltar::dos {

// One reading of the host clock: the local time of day it shows, and the raw
// reading it came from. Two equal raw readings mean the clock stood still.
struct ClockReading {
  std::int64_t nanosOfDay = 0;
  std::int64_t rawSeconds = 0;
  std::int64_t rawNanos = 0;
};

// Hundredths of a second since midnight as a time of day.
DosTime TimeOfDay(std::uint32_t hundredths);

class ClockServices {
 public:
  using Reader = std::function<ClockReading()>;
  using Sleeper = std::function<void(std::int64_t nanos)>;

  ClockServices(Reader read, Sleeper sleep);

  DosTime WatchTime();
  std::uint32_t BiosTickCount();
  // The host moves the date on at midnight itself, so the flag that asks DOS
  // to do it is never raised.
  BiosClockReading ReadBiosClock();
  // Sleeps until just after the next BIOS tick.
  void SleepUntilNextTick();

 private:
  // The last value one service returned, and the units it added of its own
  // because the host clock stood still.
  struct Service {
    bool wasRead = false;
    std::uint32_t last = 0;
    std::uint32_t offset = 0;
  };
  struct Scale;
  static const Scale kTicks;
  static const Scale kHundredths;

  std::uint32_t FreshReading(Service& service, const Scale& scale);

  Reader read_;
  Sleeper sleep_;
  Service tickCount_;
  Service biosClock_;
  Service timeOfDay_;
};

}  // namespace veltar::dos
