// The interrupts a real host answers. The host multitasks the DOS programs on
// it itself and has no DOS multitasker: a release of the time slice sleeps to
// the next BIOS tick, each detection finds none, and int 1Ah reads the BIOS
// clock.
#pragma once

#include <cstdint>

#include "dos/ClockServices.h"
#include "dos/Dos.h"

namespace veltar::dos {

void AnswerHostInterrupt(Dos& dos, ClockServices& clocks, std::uint8_t number,
                         Registers& regs);

}  // namespace veltar::dos
