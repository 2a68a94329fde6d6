#include "app/VeltarOptions.h"

#include <array>

#include "dos/SystemDos.h"
#include "run/Calendar.h"
#include "run/RunSettings.h"
#include "text/NearestName.h"

#ifndef VELTAR_VERSION
#define VELTAR_VERSION "unknown"
#endif

namespace veltar::app {

namespace {

enum class Value { None, Date, Folder };

struct OptionEntry {
  std::string_view name;
  std::string_view shortName;  // "-h", or empty
  Value value;
  // Where a flag, a date or a folder goes; exactly one is set.
  bool VeltarOptions::*flag;
  std::optional<dos::DosDate> VeltarOptions::*date;
  std::optional<std::string> VeltarOptions::*folder;
};

constexpr std::array<OptionEntry, 14> kOptions = {{
    {"--help", "-h", Value::None, &VeltarOptions::help, nullptr, nullptr},
    {"--version", "", Value::None, &VeltarOptions::version, nullptr, nullptr},
    {"--dry-run", "", Value::None, &VeltarOptions::dryRun, nullptr, nullptr},
    {"--json", "", Value::None, &VeltarOptions::json, nullptr, nullptr},
    {"--verbose", "", Value::None, &VeltarOptions::verbose, nullptr, nullptr},
    {"--quiet", "", Value::None, &VeltarOptions::quiet, nullptr, nullptr},
    {"--again", "", Value::None, &VeltarOptions::again, nullptr, nullptr},
    {"--no-catch-up", "", Value::None, &VeltarOptions::noCatchUp, nullptr,
     nullptr},
    {"--no-run-lock", "", Value::None, &VeltarOptions::noRunLock, nullptr,
     nullptr},
    {"--expire-overdue", "", Value::None, &VeltarOptions::expireOverdue,
     nullptr, nullptr},
    {"--despite-damage", "", Value::None, &VeltarOptions::despiteDamage,
     nullptr, nullptr},
    {"--date", "", Value::Date, nullptr, &VeltarOptions::date, nullptr},
    {"--since", "", Value::Date, nullptr, &VeltarOptions::since, nullptr},
    {"--directory", "-C", Value::Folder, nullptr, nullptr,
     &VeltarOptions::folder},
}};

const OptionEntry* FindOption(std::string_view name) {
  for (const OptionEntry& entry : kOptions) {
    if (entry.name == name ||
        (!entry.shortName.empty() && entry.shortName == name)) {
      return &entry;
    }
  }
  return nullptr;
}

std::string UnknownOption(std::string_view name) {
  std::vector<std::string_view> names;
  for (const OptionEntry& entry : kOptions) names.push_back(entry.name);
  std::string line = "unknown option " + std::string(name);
  const std::string nearest = text::NearestName(name, names);
  if (!nearest.empty()) line += " (did you mean " + nearest + "?)";
  return line;
}

}  // namespace

ParsedOptions ParseVeltarOptions(const std::vector<std::string_view>& args) {
  ParsedOptions parsed;
  VeltarOptions& options = parsed.options;
  std::vector<const OptionEntry*> seen;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (optionsEnded || !arg.starts_with("-") || arg == "-") {
      parsed.error = "unexpected argument \"" + std::string(arg) + "\"";
      return parsed;
    }
    std::optional<std::string_view> value;
    const std::size_t equals = arg.find('=');
    if (arg.starts_with("--") && equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    } else if (arg.starts_with("-C") && arg.size() > 2) {
      value = arg.substr(2);  // -CDIR, as make and git take it
      arg = arg.substr(0, 2);
    }
    const OptionEntry* entry = FindOption(arg);
    if (entry == nullptr) {
      parsed.error = UnknownOption(arg);
      return parsed;
    }
    for (const OptionEntry* earlier : seen) {
      if (earlier == entry) {
        parsed.error = std::string(entry->name) + " is given twice";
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
        parsed.error = std::string(arg) + (entry->value == Value::Date
                                               ? " needs a date (YYYY-MM-DD)"
                                               : " needs a folder");
        return parsed;
      }
      value = args[++i];
    }
    if (entry->value == Value::Folder) {
      if (value->empty()) {
        parsed.error = std::string(arg) + " needs a folder";
        return parsed;
      }
      options.*(entry->folder) = std::string(*value);
      continue;
    }
    std::string problem;
    std::optional<dos::DosDate> date = run::ParseRunDate(*value, &problem);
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
  } else if (options.json && !options.dryRun) {
    parsed.error = "--json needs --dry-run (a run's lines are the console's)";
  }
  return parsed;
}

std::string VeltarUsage() {
  std::string usage =
      R"(Usage: veltar [-C DIR] [--dry-run [--json]] [--verbose] [--quiet]
              [--date YYYY-MM-DD | --since YYYY-MM-DD] [--again]
              [--no-catch-up] [--expire-overdue] [--no-run-lock]
              [--despite-damage]
       veltar -h | --help | --version

The nightly account-expiry run of the host BBS. It warns, by private mail in
the area MAIL, every user whose account expires one of the two warning day
counts ahead; gives every account that expires today the expiry security
profile and a new expiration date; and mails the sysop a report. Without
options it runs for today, after any nights missed since the last one done
(each as with --date), and a night done already is not run again.

Options:
  --dry-run           Run exactly what the run would, nights caught up
                      included, over a view of the files that keeps every
                      write to itself: one line per notice (name, expiration
                      date, days left), per notice not sent and per expiry
                      (name, old date, new date), in the run's order, then
                      the report mail's lines and a count, for each night.
                      Nothing is changed or created, no run lock is taken and
                      locks are a reader's; problems show as in a run.
  --json              With --dry-run: the plan of every night as one JSON
                      document on standard output instead of those lines (its
                      fields are in veltar(1)).
  --date YYYY-MM-DD   Take that day as today for every decision and every date
                      the run writes (days left, new expiration dates); the
                      time of day comes from the clock. A day before today is
                      run as a night caught up: a notice of an expiration
                      due or past by today is not sent, and what is posted
                      carries today's date. A day after today only with
                      --dry-run, which previews that night.
  --since YYYY-MM-DD  Run the nights from that date up to and including today,
                      each as with --date, stopping at the first run that
                      does not end with 0 (a line names its day); a night the
                      journal shows done is left alone unless --again, a
                      night it shows skipped is run. A plain run catches up
                      by itself up to 31 missed nights; beyond that it stops
                      (exit 78) and asks for --since or --no-catch-up.
  --verbose           After each console line of a notice or an expiry, one
                      line naming the user and the dates.
  --quiet             Leave out the summary line on standard error at the
                      end of a run.
  --again             Run a night the journal VELTAR.JNL shows done.
  --no-catch-up       Run tonight alone; the nights missed since the last one
                      done are recorded in the journal as skipped (nobody is
                      warned or expired on them).
  --expire-overdue    Also expire the accounts whose expiration date lies
                      before tonight (a night skipped or not run: the host
                      acts on an account only on its day), each as if
                      tonight were its day: the expiry profile and a new
                      date counted from tonight, no notice, a report line.
                      On a night done already it does that alone.
  --no-run-lock       Run even where the system cannot keep the run lock
                      (a network share without its lock manager), which a
                      run otherwise refuses (exit 78): nothing then keeps a
                      second run out, and a warning says so. A run lock
                      another run holds still stops this one (exit 75).
  --despite-damage    Run the night even where MAIL has damage a post would
                      build on, which a run otherwise refuses (exit 78,
                      having changed nothing) until veltar-bbs repair has
                      mended it: for damage the repair leaves undecided.
                      Each post stays off the records the damage names; a
                      warning names the damage.
  -C DIR, --directory DIR
                      Change to the folder DIR first, as if veltar had been
                      started there; a DIR that is no folder is a command
                      line error.
  -h, --help          Show this text and exit.
  --version           Show the version and exit.
Dates lie from 1987-01-01 to 2155-12-31; --since may not lie after today, nor
--date without --dry-run; --date and --since exclude each other, and each
excludes --no-catch-up. "--" ends the options.

)";
  usage += R"(Files:
  VELTAR.CFG   in the current folder: the sysop's name, the notice text file,
               a line not used, and the two warning day counts.
  CONFIG.SL2   looked for in the current folder, then in the folder named by
               SLBBS. USER.SL2, NODES.SL2 and SUBBOARD.SL2 are found through
               its data folder, the MAIL area's files through SUBBOARD.SL2.
  VELTAR.RPT   the report of the notices, written in the current folder.
  VELTAR.JNL   the run journal, in the current folder: one JSON line for each
               night's start, post, notice, expiry, report mail and end.

)";
  // How a DOS path leads to a file here: the system's own.
  usage += dos::UsageEnvironmentSection();
  usage += R"(Exit codes, one meaning each:
  0    done: the run ended normally, or the night was done already, or the
       clock says a day before the last night the journal records (a line
       says so; nothing was changed)
  1    CONFIG.SL2 has the wrong size or version: run the host's CONFIG program
  2    a host file could not be locked, read or written for good; every
       run-time error exits with the number of its "Runtime error" line
       (2 file not found, 3 path not found, 5 access denied, ...)
  64   the command line was not understood; nothing was touched
  75   done in part (notices not posted, stopped by a signal, another run
       active, a file replaced under the run): running again later
       finishes it
  77   not run as root on a BBS whose files belong to another user (a line
       names the user to run as: runuser -u USER -- veltar)
  78   nothing was changed: a file the run needs is missing, unreadable,
       unwritable or does not fit the host's layout (a line names the file,
       where it leads and why), more than 31 nights were missed (a line
       names them and the ways on), or the run lock cannot be kept there
)";
  return usage;
}

std::vector<std::string_view> VeltarOptionNames() {
  std::vector<std::string_view> names;
  for (const OptionEntry& entry : kOptions) {
    names.push_back(entry.name);
    if (!entry.shortName.empty()) names.push_back(entry.shortName);
  }
  return names;
}

std::string VeltarVersionLine() {
  return std::string("veltar ") + VELTAR_VERSION;
}

}  // namespace veltar::app
