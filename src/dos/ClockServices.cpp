#include "dos/ClockServices.h"

#include <utility>

#include "dos/PcClock.h"

namespace veltar::dos {

using namespace pcclock;

DosTime TimeOfDay(std::uint32_t hundredths) {
  DosTime time;
  time.hundredths = static_cast<std::uint8_t>(hundredths % 100);
  std::uint32_t seconds = hundredths / 100;
  time.second = static_cast<std::uint8_t>(seconds % 60);
  time.minute = static_cast<std::uint8_t>(seconds / 60 % 60);
  time.hour = static_cast<std::uint8_t>(seconds / 3600);
  return time;
}

// How one service counts: its units of the day, the part of a reading that
// must change (the whole count for ticks, the hundredths field of the time
// of day), and how long until the next unit begins.
struct ClockServices::Scale {
  std::uint32_t unitsPerDay;
  std::uint32_t field;
  std::uint32_t (*unitsOfDay)(std::int64_t nanosOfDay);
  std::int64_t (*nanosToNext)(std::int64_t nanosOfDay);
};

const ClockServices::Scale ClockServices::kTicks{kTicksPerDay, kTicksPerDay,
                                                 TicksOfDay, NanosToNextTick};
const ClockServices::Scale ClockServices::kHundredths{
    kHundredthsPerDay, 100, HundredthsOfDay, NanosToNextHundredth};

ClockServices::ClockServices(Reader read, Sleeper sleep)
    : read_(std::move(read)), sleep_(std::move(sleep)) {}

DosTime ClockServices::WatchTime() {
  return TimeOfDay(FreshReading(timeOfDay_, kHundredths));
}

std::uint32_t ClockServices::BiosTickCount() {
  return FreshReading(tickCount_, kTicks);
}

BiosClockReading ClockServices::ReadBiosClock() {
  return BiosClockReading{FreshReading(biosClock_, kTicks), false};
}

void ClockServices::SleepUntilNextTick() {
  sleep_(NanosToNextTick(read_().nanosOfDay));
}

std::uint32_t ClockServices::FreshReading(Service& service,
                                          const Scale& scale) {
  auto valueAt = [&](const ClockReading& now) {
    return static_cast<std::uint32_t>(
        (std::uint64_t{scale.unitsOfDay(now.nanosOfDay)} + service.offset) %
        scale.unitsPerDay);
  };
  auto unchanged = [&](std::uint32_t value) {
    return service.wasRead && value % scale.field == service.last % scale.field;
  };
  ClockReading now = read_();
  std::uint32_t value = valueAt(now);
  if (unchanged(value)) {
    // A few sleeps at most: each ends just past the edge the clock showed.
    for (int attempt = 0; attempt < 3 && unchanged(value); ++attempt) {
      ClockReading before = now;
      sleep_(scale.nanosToNext(now.nanosOfDay));
      now = read_();
      value = valueAt(now);
      if (now.rawSeconds == before.rawSeconds &&
          now.rawNanos == before.rawNanos) {
        break;
      }
    }
    if (unchanged(value)) {
      service.offset = (service.offset + 1) % scale.unitsPerDay;
      value = valueAt(now);
    }
  }
  service.wasRead = true;
  service.last = value;
  return value;
}

}  // namespace veltar::dos
