// Every module of a run started over one simulated DOS, in start-up order,
// for tests of the run layer; the exit hooks run when the fixture ends.
#pragma once

#include <cstdint>

#include "dos/Dos.h"
#include "run/RunState.h"
#include "run/Startup.h"
#include "simdos/SimDos.h"

namespace veltar::testing {

struct RunFixture : run::Startup {
  explicit RunFixture(dos::Dos& dosToUse, std::uint32_t seed = 1)
      : Startup(dosToUse, {.randomSeed = seed}), run(NewRun()) {}

  run::Run run;
};

}  // namespace veltar::testing
