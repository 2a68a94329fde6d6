#include "dos/HostInterrupts.h"

namespace veltar::dos {

void AnswerHostInterrupt(Dos& dos, ClockServices& clocks, std::uint8_t number,
                         Registers& regs) {
  auto setAl = [&regs](std::uint8_t al) {
    regs.ax = static_cast<std::uint16_t>((regs.ax & 0xFF00) | al);
  };
  switch (number) {
    case 0x15:
      if (regs.ax == 0x1000) clocks.SleepUntilNextTick();  // DESQview release
      break;
    case 0x1A:
      if (regs.ah() == 0x00) {
        BiosClockReading clock = dos.ReadBiosClock();
        regs.cx = static_cast<std::uint16_t>(clock.ticks >> 16);
        regs.dx = static_cast<std::uint16_t>(clock.ticks & 0xFFFF);
        setAl(clock.midnightPassed ? 1 : 0);
      }
      break;
    case 0x21:
      if (regs.ah() == 0x30) {
        DosVersion version = dos.Version();
        regs.ax =
            static_cast<std::uint16_t>(version.major | (version.minor << 8));
      } else if (regs.ah() == 0xE4) {
        setAl(0x00);  // no DoubleDOS
      } else if (regs.ax == 0x2B01) {
        setAl(0xFF);  // an invalid set-date, as plain DOS answers: no DESQview
      } else if (regs.ax == 0xEE01) {
        clocks.SleepUntilNextTick();  // DoubleDOS release
      }
      // AH=EAh and everything else: nothing to do.
      break;
    case 0x28:
      clocks.SleepUntilNextTick();  // DOS idle
      break;
    case 0x2F:
      if (regs.ax == 0x1680) {
        // The host multitasks: release the time slice, and say it worked.
        clocks.SleepUntilNextTick();
        setAl(0x00);
      } else if (regs.ax == 0x1600) {
        setAl(0x00);  // no Windows in enhanced mode, as far as DOS programs go
      }
      // AX=4680h stays unchanged: no Windows in real or standard mode.
      break;
    default:
      break;
  }
}

}  // namespace veltar::dos
