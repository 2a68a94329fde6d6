#include "app/VeltarOptions.h"

#include <array>

#include "run/Calendar.h"
#include "run/RunSettings.h"

#ifndef VELTAR_VERSION
#define VELTAR_VERSION "unknown"
#endif

namespace veltar::app {

namespace {

enum class Value { None, Date };

struct OptionEntry {
  std::string_view name;
  Value value;
  // Where a flag or a date goes; exactly one is set.
  bool VeltarOptions::*flag;
  std::optional<dos::DosDate> VeltarOptions::*date;
};

constexpr std::array<OptionEntry, 9> kOptions = {{
    {"--help", Value::None, &VeltarOptions::help, nullptr},
    {"--version", Value::None, &VeltarOptions::version, nullptr},
    {"--dry-run", Value::None, &VeltarOptions::dryRun, nullptr},
    {"--verbose", Value::None, &VeltarOptions::verbose, nullptr},
    {"--quiet", Value::None, &VeltarOptions::quiet, nullptr},
    {"--again", Value::None, &VeltarOptions::again, nullptr},
    {"--no-catch-up", Value::None, &VeltarOptions::noCatchUp, nullptr},
    {"--date", Value::Date, nullptr, &VeltarOptions::date},
    {"--since", Value::Date, nullptr, &VeltarOptions::since},
}};

const OptionEntry* FindOption(std::string_view name) {
  for (const OptionEntry& entry : kOptions) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

ParsedOptions ParseVeltarOptions(const std::vector<std::string_view>& args) {
  ParsedOptions parsed;
  VeltarOptions& options = parsed.options;
  std::vector<const OptionEntry*> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::optional<std::string_view> value;
    const std::size_t equals = arg.find('=');
    if (arg.starts_with("--") && equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    }
    const OptionEntry* entry = FindOption(arg);
    if (entry == nullptr) {
      parsed.error = arg.starts_with("-")
                         ? "unknown option " + std::string(arg)
                         : "unexpected argument \"" + std::string(arg) + "\"";
      return parsed;
    }
    for (const OptionEntry* earlier : seen) {
      if (earlier == entry) {
        parsed.error = std::string(arg) + " is given twice";
        return parsed;
      }
    }
    seen.push_back(entry);
    if (entry->value == Value::None) {
      if (value) {
        parsed.error = std::string(arg) + " takes no value";
        return parsed;
      }
      options.*(entry->flag) = true;
      continue;
    }
    if (!value) {
      if (i + 1 == args.size()) {
        parsed.error = std::string(arg) + " needs a date (YYYY-MM-DD)";
        return parsed;
      }
      value = args[++i];
    }
    std::string problem;
    std::optional<dos::DosDate> date = ParseRunDate(*value, &problem);
    if (!date) {
      parsed.error = std::string(arg) + ": " + problem;
      return parsed;
    }
    options.*(entry->date) = date;
  }
  if (options.date && options.since) {
    parsed.error = "--date and --since exclude each other";
  } else if (options.noCatchUp && (options.date || options.since)) {
    parsed.error = std::string("--no-catch-up and ") +
                   (options.date ? "--date" : "--since") +
                   " exclude each other";
  }
  return parsed;
}

std::string VeltarUsage() {
  return R"(Usage: veltar [--dry-run] [--date YYYY-MM-DD | --since YYYY-MM-DD] [--verbose]
              [--quiet] [--again] [--no-catch-up]
       veltar --help | --version

The nightly account-expiry run of the host BBS. It warns, by private mail in
the area MAIL, every user whose account expires one of the two warning day
counts ahead; gives every account that expires today the expiry security
profile and a new expiration date; and mails the sysop a report. Without
options it runs for today, after any nights missed since the last one done
(each as with --date), and a night done already is not run again.

Options:
  --dry-run           Decide everything a run would decide and write nothing:
                      one line per notice (name, expiration date, days left)
                      and per expiry (name, old date, new date), in the run's
                      order, then the report mail's lines and a count. No file
                      is changed or created and no lock is taken; problems of
                      the configuration show as in a run.
  --date YYYY-MM-DD   Take that day as today for every decision and every date
                      the run writes (days left, new expiration dates, message
                      dates and identifiers); the time of day comes from the
                      clock. A day after today only with --dry-run, which
                      previews that night.
  --since YYYY-MM-DD  Run the nights from that date up to and including today,
                      each as with --date, stopping at the first run that
                      does not end with 0 (a line names its day); a night the
                      journal shows done is left alone unless --again. A
                      plain run catches up by itself up to 31 missed nights;
                      beyond that it stops (exit 78) and asks for --since.
                      With --dry-run each night is previewed on the files as
                      they are now.
  --verbose           After each console line of a notice or an expiry, one
                      line naming the user and the dates.
  --quiet             Leave out the summary line on standard error at the
                      end of a run.
  --again             Run a night the journal VELTAR.JNL shows done.
  --no-catch-up       Run tonight alone; the nights missed since the last one
                      done are recorded in the journal as skipped.
  --help              Show this text and exit.
  --version           Show the version and exit.
Dates lie from 1987-01-01 to 2155-12-31; --since may not lie after today, nor
--date without --dry-run; --date and --since exclude each other, and each
excludes --no-catch-up.

Files:
  VELTAR.CFG   in the current folder: the sysop's name, the notice text file,
               a line not used, and the two warning day counts.
  CONFIG.SL2   looked for in the current folder, then in the folder named by
               SLBBS. USER.SL2, NODES.SL2 and SUBBOARD.SL2 are found through
               its data folder, the MAIL area's files through SUBBOARD.SL2.
  VELTAR.RPT   the report of the notices, written in the current folder.
  VELTAR.JNL   the run journal, in the current folder: one JSON line for each
               night's start, post, notice, expiry, report mail and end.

Environment:
  SLBBS           The host BBS's folder, when CONFIG.SL2 is not in the current
                  folder.
  VELTAR_DRIVE_X  The Linux folder that DOS drive X: stands for, for host
                  files naming DOS paths (VELTAR_DRIVE_C=/srv/bbs makes
                  C:\SL\USER.SL2 /srv/bbs/SL/USER.SL2). A path on a drive
                  without it leads nowhere.

Exit codes, one meaning each:
  0    done: the run ended normally
  1    CONFIG.SL2 has the wrong size or version: run the host's CONFIG program
  2    a host file could not be locked, read or written for good; every
       run-time error exits with the number of its "Runtime error" line
       (2 file not found, 3 path not found, 5 access denied, ...)
  64   the command line was not understood; nothing was touched
  75   done in part (notices not posted, stopped by a signal, another run
       active): running again later finishes it
  77   not run as root on a BBS whose files belong to another user (a line
       names the user to run as: runuser -u USER -- veltar)
  78   nothing was changed: a file the run needs is missing, unreadable,
       unwritable or does not fit the host's layout (a line names the file,
       where it leads and why)
)";
}

std::string VeltarVersionLine() {
  return std::string("veltar ") + VELTAR_VERSION;
}

}  // namespace veltar::app
