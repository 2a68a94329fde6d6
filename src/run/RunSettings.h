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
// The line of VELTAR.CFG that names the notice text file.
inline constexpr int kNoticeFileLine = 2;

// Fills run.state.settings, with a warning on standard error for each line
// that is likely a mistake (an empty sysop name or notice file name, a day
// count that is not a number or is negative); the values stay as read. A
// byte-order mark at the start is dropped. When the file does not open:
// the four missing-settings lines; when it holds nothing: a line saying so.
// Either way the BBS files are closed and the run halts with
// kNotStartedExit. May stop the run (that halt, or the run-error stop for a
// read or close that fails).
void ReadRunSettings(Run& run);
// Reads VELTAR.CFG from the current directory into `settings`, nothing
// printed; false when it does not open. A read or close error after the open
// is the run-error stop.
[[nodiscard]] bool LoadRunSettings(dos::Dos& dos, RunSettings& settings);
// Removes leading and trailing spaces (only code 32).
void TrimSpaces(std::string& text);
// Leading spaces, an optional sign, then decimal digits or '$' and hex
// digits, and nothing else; anything else (or a value outside 32 signed
// bits) gives nullopt.
std::optional<std::int32_t> ReadNumber(std::string_view text);
// ReadNumber, with 0 for what is not a number (the host's reading).
[[nodiscard]] std::int32_t ParseNumber(std::string_view text);
// "VELTAR.CFG line N", as diagnostics name a line of the file.
std::string SettingsLine(int number);

}  // namespace veltar::run
