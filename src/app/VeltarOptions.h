// The command line of veltar: its table of options (read by cli/Options.h),
// the usage text and the version line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/Dos.h"
#include "run/Calendar.h"

namespace veltar::app {

struct VeltarOptions {
  bool help = false;
  bool version = false;
  bool dryRun = false;
  bool verbose = false;
  bool quiet = false;          // no summary line
  bool again = false;          // run a night the journal shows done
  bool noCatchUp = false;      // tonight alone; missed nights recorded skipped
  bool json = false;           // --json: the preview as one document
  bool noRunLock = false;      // go on where the system keeps no run lock
  bool despiteDamage = false;  // post into a MAIL with damage in the way
  // Expire the accounts left past their date, as if tonight were their day.
  bool expireOverdue = false;
  std::optional<std::string> folder;  // -C/--directory: where to run
  std::optional<dos::DosDate> date;   // --date: the run's today
  std::optional<dos::DosDate> since;  // --since: first night to catch up
};

struct ParsedOptions {
  VeltarOptions options;
  std::string error;  // what was not understood; empty when all was
};

// The arguments after the program name. Options may be given as
// "--date 2026-12-22" or "--date=2026-12-22", -C as "-C DIR" or "-CDIR";
// each at most once; "--" ends them. An unknown option's error names the
// nearest one.
[[nodiscard]] ParsedOptions ParseVeltarOptions(
    const std::vector<std::string_view>& args);

// The date of --date and --since (run/Calendar.h).
using run::ParseRunDate;

std::string VeltarUsage();
// Every option the command line takes, long names and short ones ("-C").
std::vector<std::string_view> VeltarOptionNames();
std::string VeltarVersionLine();

}  // namespace veltar::app
