// Runs f on a simulated DOS, expecting a halt with the given exit code;
// returns what the console showed meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dos/Halt.h"
#include "simdos/SimDos.h"

namespace veltar::testing {

template <typename F>
std::string ExpectHalt(dos::SimDos& dos, int code, F f) {
  dos.ClearConsole();
  try {
    f();
    ADD_FAILURE() << "no halt";
  } catch (const dos::Stop& stop) {
    EXPECT_FALSE(stop.runError) << "a run-error stop, not a halt";
    EXPECT_EQ(stop.exitCode, code);
  }
  return dos.console();
}

}  // namespace veltar::testing
