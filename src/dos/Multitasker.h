// Multitasker detection, giving up time slices, and waits counted in BIOS
// clock ticks (18.2 a second) by one of three clocks.
#pragma once

#include <cstdint>

#include "dos/Dos.h"

namespace veltar::dos {

enum class MultitaskerKind : std::uint8_t {
  None = 0,
  DoubleDos = 1,
  Desqview = 2,
  WindowsStandard = 3,  // real or standard mode
  WindowsEnhanced = 4,
  Os2 = 5,
};

class Multitasker {
 public:
  // Start-up state: kind None, sliceCallWorks true, delayMethod 0.
  explicit Multitasker(Dos& dos) : dos_(dos) {}

  // Tests for DESQview, Windows enhanced, OS/2, Windows standard and
  // DoubleDOS in that order; the first that answers sets the kind.
  void DetectMultitasker();
  // Gives the rest of the time slice to other tasks, as the kind expects.
  void ReleaseTimeSlice();
  // Waits about n ticks by the clock that delayMethod names (0 BIOS clock
  // service, 1 DOS time of day, 2 BIOS tick count; others return at once),
  // giving up time slices between readings. A wait across midnight still
  // ends after about n ticks.
  void WaitTicks(std::int16_t n);
  // The same, but a second stop request (StopIsUrgent) ends the wait at
  // once, or keeps it from starting: false then.
  bool WaitTicksUnlessUrgent(std::int16_t n);
  // Moves the DOS date on by one day (the midnight flag of int 1Ah).
  void AdvanceDosDate();

  MultitaskerKind kind() const { return kind_; }
  bool sliceCallWorks() const { return sliceCallWorks_; }
  std::uint8_t delayMethod() const { return delayMethod_; }
  // Set from the BBS configuration once it is loaded.
  void SetDelayMethod(std::uint8_t method) { delayMethod_ = method; }

 private:
  void WaitByTickCount(std::int16_t n);
  void WaitByTimeOfDay(std::int16_t n);
  void WaitByBiosClock(std::int16_t n);
  std::uint16_t ReadBiosClockLow();
  // Whether the wait in progress is to end now.
  bool Abandoned() { return abandonOnUrgentStop_ && StopIsUrgent(dos_); }

  Dos& dos_;
  MultitaskerKind kind_ = MultitaskerKind::None;
  bool sliceCallWorks_ = true;
  std::uint8_t delayMethod_ = 0;
  bool abandonOnUrgentStop_ = false;
};

}  // namespace veltar::dos
