#include "dos/Multitasker.h"

#include "dos/DosDates.h"
#include "dos/PcClock.h"

namespace veltar::dos {

namespace {

Registers Call(Dos& dos, std::uint8_t number, std::uint16_t ax,
               std::uint16_t cx = 0, std::uint16_t dx = 0) {
  Registers regs;
  regs.ax = ax;
  regs.cx = cx;
  regs.dx = dx;
  dos.Interrupt(number, regs);
  return regs;
}

}  // namespace

void Multitasker::DetectMultitasker() {
  sliceCallWorks_ = true;
  delayMethod_ = 0;
  kind_ = MultitaskerKind::None;

  // DESQview answers a set-date call with an impossible date ("DESQ").
  if (Call(dos_, 0x21, 0x2B01, 0x4445, 0x5351).al() != 0xFF) {
    kind_ = MultitaskerKind::Desqview;
  }
  if (kind_ == MultitaskerKind::None) {
    std::uint8_t al = Call(dos_, 0x2F, 0x1600).al();
    if (al != 0x00 && al != 0x80) kind_ = MultitaskerKind::WindowsEnhanced;
  }
  if (kind_ == MultitaskerKind::None) {
    // OS/2's DOS box reports major version 20.
    if (Call(dos_, 0x21, 0x3000).al() == 20) kind_ = MultitaskerKind::Os2;
  }
  if (kind_ == MultitaskerKind::None) {
    if (Call(dos_, 0x2F, 0x4680).ax == 0) {
      kind_ = MultitaskerKind::WindowsStandard;
    }
  }
  if (kind_ == MultitaskerKind::None) {
    if (Call(dos_, 0x21, 0xE400).al() != 0) kind_ = MultitaskerKind::DoubleDos;
  }

  if (kind_ == MultitaskerKind::DoubleDos) {
    if (Call(dos_, 0x21, 0xE400).al() == 2) Call(dos_, 0x21, 0xEA00);
  }
}

void Multitasker::ReleaseTimeSlice() {
  switch (kind_) {
    case MultitaskerKind::Desqview:
      Call(dos_, 0x15, 0x1000);
      break;
    case MultitaskerKind::DoubleDos:
      Call(dos_, 0x21, 0xEE01);
      break;
    default:
      if (sliceCallWorks_) {
        if (Call(dos_, 0x2F, 0x1680).al() == 0) break;
        // Unanswered once means unanswered for the run: use int 28h from now.
        sliceCallWorks_ = false;
      }
      Call(dos_, 0x28, 0x0000);
      break;
  }
  // The interrupt flag is the hardware's concern; nothing here ever
  // disables interrupts, so there is nothing to set back.
}

void Multitasker::WaitTicks(std::int16_t n) {
  switch (delayMethod_) {
    case 0:
      WaitByBiosClock(n);
      break;
    case 1:
      WaitByTimeOfDay(n);
      break;
    case 2:
      WaitByTickCount(n);
      break;
    default:
      break;
  }
}

bool Multitasker::WaitTicksUnlessUrgent(std::int16_t n) {
  if (StopIsUrgent(dos_)) return false;
  abandonOnUrgentStop_ = true;
  WaitTicks(n);
  abandonOnUrgentStop_ = false;
  return !StopIsUrgent(dos_);
}

void Multitasker::WaitByTickCount(std::int16_t n) {
  std::uint32_t first = dos_.BiosTickCount();
  std::uint32_t t0 = first;
  while (t0 == first && !Abandoned()) t0 = dos_.BiosTickCount();

  // 64-bit arithmetic: the comparison is the signed 32-bit one for every
  // count the BIOS can hold, without overflow on a strange reading.
  std::int64_t target =
      static_cast<std::int64_t>(static_cast<std::int32_t>(t0)) + n;
  std::uint32_t previous = t0;
  std::uint32_t now = 0;
  do {
    ReleaseTimeSlice();
    now = dos_.BiosTickCount();
    // The count started again at midnight: move the start back by one day
    // so the wait still ends after about n ticks.
    if (now < previous) target -= pcclock::kTicksPerDay;
    previous = now;
  } while (static_cast<std::int64_t>(static_cast<std::int32_t>(now)) < target &&
           !Abandoned());
}

void Multitasker::WaitByTimeOfDay(std::int16_t n) {
  // Hundredths of a second: 5.5 per tick (n = 9 gives 49).
  std::int32_t h = 5 * std::int32_t{n} + n / 2;

  std::uint8_t first = dos_.WatchTime().hundredths;
  std::uint8_t previous = first;
  while (previous == first && !Abandoned()) {
    previous = dos_.WatchTime().hundredths;
  }

  do {
    ReleaseTimeSlice();
    std::uint8_t current = dos_.WatchTime().hundredths;
    if (current >= previous) {
      h -= current - previous;
    } else {
      h -= 100 - previous + current;  // the hundredths passed 99
    }
    previous = current;
  } while (h > 0 && !Abandoned());
}

std::uint16_t Multitasker::ReadBiosClockLow() {
  BiosClockReading reading = dos_.ReadBiosClock();
  // This call took the midnight flag away from DOS, so the date is ours to
  // move on.
  if (reading.midnightPassed) AdvanceDosDate();
  return static_cast<std::uint16_t>(reading.ticks & 0xFFFF);
}

void Multitasker::WaitByBiosClock(std::int16_t n) {
  std::uint16_t first = ReadBiosClockLow();
  std::uint16_t t0 = first;
  while (t0 == first && !Abandoned()) t0 = ReadBiosClockLow();

  std::int32_t remaining = n;
  do {
    ReleaseTimeSlice();
    std::uint16_t now = ReadBiosClockLow();
    if (now >= t0) {
      remaining -= now - t0;
    } else {
      // The low word wrapped or the count restarted at midnight; each
      // reading follows a release of about one tick, so count one.
      remaining -= 1;
    }
    t0 = now;
  } while (remaining > 0 && !Abandoned());
}

void Multitasker::AdvanceDosDate() {
  // February has 29 days in every year divisible by 4 here, 2100 too; the
  // set-date service's answer is ignored.
  dos_.SetDate(NextDay(dos_.GetDate(), LeapYears::EveryFourth));
}

}  // namespace veltar::dos
