// VELTAR.CFG: sysop name, notice text file, an unused line and two warning
// day counts, one per line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "run/RunState.h"

namespace veltar::run {

inline constexpr std::size_t kSettingsLineLength = 80;

// Fills run.state.settings, or prints the four missing-settings lines,
// closes the BBS files and halts with exit code 0.
void ReadRunSettings(Run& run);
// Reads VELTAR.CFG from the current directory into `settings`; false when it
// does not open. A read or close error after the open is the run-error stop.
bool LoadRunSettings(dos::Dos& dos, RunSettings& settings);
// Removes leading and trailing spaces (only code 32).
void TrimSpaces(std::string& text);
// Leading spaces, an optional sign, then decimal digits or '$' and hex
// digits, and nothing else; anything else (or a value outside 32 signed
// bits) gives 0.
std::int32_t ParseNumber(std::string_view text);

}  // namespace veltar::run
