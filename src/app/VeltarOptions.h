// The command line of veltar: a small table of long options, the usage text
// and the version line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/Dos.h"

namespace veltar::app {

struct VeltarOptions {
  bool help = false;
  bool version = false;
  bool dryRun = false;
  bool verbose = false;
  bool quiet = false;                 // no summary line
  std::optional<dos::DosDate> date;   // --date: the run's today
  std::optional<dos::DosDate> since;  // --since: first night to catch up
};

struct ParsedOptions {
  VeltarOptions options;
  std::string error;  // what was not understood; empty when all was
};

// The arguments after the program name. Options may be given as
// "--date 2026-12-22" or "--date=2026-12-22"; each at most once.
[[nodiscard]] ParsedOptions ParseVeltarOptions(
    const std::vector<std::string_view>& args);

// A calendar date written YYYY-MM-DD, from 1987-01-01 to 2155-12-31 (the
// years a PackedDate of the host can hold). nullopt and *error otherwise.
[[nodiscard]] std::optional<dos::DosDate> ParseRunDate(std::string_view text,
                                                       std::string* error);

std::string VeltarUsage();
std::string VeltarVersionLine();

}  // namespace veltar::app
