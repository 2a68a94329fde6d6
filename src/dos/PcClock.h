// The PC's clocks counted from a time of day: BIOS timer ticks and
// hundredths of a second since midnight, and how far the next one is. Shared
// by the real DOS layers, which read the time of day each in their own way,
// the multitasker's waits and the simulated clock.
#pragma once

#include <algorithm>
#include <cstdint>

namespace veltar::dos::pcclock {

inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr std::int64_t kNanosPerHundredth = 10'000'000;
inline constexpr std::int64_t kNanosPerDay =
    std::int64_t{24} * 60 * 60 * kNanosPerSecond;
inline constexpr std::uint32_t kHundredthsPerDay = 24u * 60 * 60 * 100;
// The PC timer runs at 1193182 Hz and the BIOS counts one tick every 65536
// of its cycles; the count starts again at midnight.
inline constexpr std::uint64_t kTimerHz = 1'193'182;
inline constexpr std::uint64_t kTimerCyclesPerTick = 65'536;
inline constexpr std::uint32_t kTicksPerDay = 0x1800B0;
// A sleep ends a little after the edge, so the reading that follows it sees
// the new value.
inline constexpr std::int64_t kEdgeMarginNanos = 200'000;

// Whole ticks in a time of day, exactly: floor(ns * 1193182 / (65536e9)),
// split so that no product leaves 64 bits.
inline std::uint32_t TicksOfDay(std::int64_t nanosOfDay) {
  auto seconds = static_cast<std::uint64_t>(nanosOfDay / kNanosPerSecond);
  auto nanos = static_cast<std::uint64_t>(nanosOfDay % kNanosPerSecond);
  std::uint64_t cycles = seconds * kTimerHz;  // whole seconds, in cycles
  std::uint64_t ticks = cycles / kTimerCyclesPerTick;
  std::uint64_t restCycleNanos =
      (cycles % kTimerCyclesPerTick) * kNanosPerSecond + nanos * kTimerHz;
  ticks += restCycleNanos / (kTimerCyclesPerTick * kNanosPerSecond);
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(ticks, kTicksPerDay - 1));
}

// Nanoseconds of the day at which tick number `tick` begins (rounded up).
inline std::int64_t TickStartNanos(std::uint64_t tick) {
  std::uint64_t cycles = tick * kTimerCyclesPerTick;
  std::uint64_t seconds = cycles / kTimerHz;
  std::uint64_t rest = cycles % kTimerHz;
  std::uint64_t nanos = (rest * kNanosPerSecond + kTimerHz - 1) / kTimerHz;
  return static_cast<std::int64_t>(seconds * kNanosPerSecond + nanos);
}

inline std::int64_t NanosToNextTick(std::int64_t nanosOfDay) {
  std::uint32_t tick = TicksOfDay(nanosOfDay);
  // The BIOS day ends at 0x1800B0 ticks, about 0.14 s before the timer's:
  // the last tick stands until midnight, so that is where the next edge is.
  std::int64_t next = tick + 1 >= kTicksPerDay
                          ? kNanosPerDay
                          : TickStartNanos(std::uint64_t{tick} + 1);
  return next - nanosOfDay + kEdgeMarginNanos;
}

inline std::uint32_t HundredthsOfDay(std::int64_t nanosOfDay) {
  return static_cast<std::uint32_t>(nanosOfDay / kNanosPerHundredth);
}

inline std::int64_t NanosToNextHundredth(std::int64_t nanosOfDay) {
  return kNanosPerHundredth - nanosOfDay % kNanosPerHundredth +
         kEdgeMarginNanos;
}

}  // namespace veltar::dos::pcclock
