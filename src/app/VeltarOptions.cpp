/*
 * Turns the arguments into a VeltarOptions and supplies the usage and version texts. VeltarTable
 * builds a table whose entries carry callbacks, each writing one member of the options object it
 * was given; cli::Parse works through the arguments with that table, and ParseVeltarOptions
 * returns the filled options beside the problem text. The same table yields the list of option
 * names, so a new entry shows up there by itself. The callbacks hold a reference to the options,
 * so that object must outlive the table.
 */
#include "app/VeltarOptions.h"

#include "cli/Options.h"
#include "dos/SystemDos.h"
#include "run/Calendar.h"

#ifndef VELTAR_VERSION
// Stands in when the build defines no version; the version line then reads "veltar unknown".
#define VELTAR_VERSION "unknown"
#endif

namespace veltar::app {

namespace {

// The pointer to member lets one function serve every bool option. The reference to options is
// kept in the callback, while the member pointer is captured by value because it is a parameter
// that ends with this call.
cli::Option Flag(VeltarOptions& options, std::string_view name,
                 bool VeltarOptions::*member, std::string_view shortName = {}) {
  // The third field, where the other kinds of option describe the value they expect, stays empty
  // because a flag takes none. The callback therefore ignores both of its arguments, and the empty
  // string it returns means no problem.
  return {name,
          shortName,
          {},
          [&options, member](std::string_view, std::string_view) {
            options.*member = true;
            return std::string();
          }};
}

// Judges the written date by itself, not against the clock. Tomorrow's date passes here for
// --date, and RunCommand then refuses it unless --dry-run is given; --since is compared with today
// in RunNights.
cli::Option Date(VeltarOptions& options, std::string_view name,
                 std::optional<dos::DosDate> VeltarOptions::*member) {
  return {name,
          {},
          "a date (YYYY-MM-DD)",
          [&options, member](std::string_view written, std::string_view value) {
            std::string problem;
            const std::optional<dos::DosDate> date =
                run::ParseRunDate(value, &problem);
            // Leaves the member unset on failure and puts the option's name before the problem, so
            // that the message tells which of the two date options was wrong.
            if (!date) return std::string(written) + ": " + problem;
            options.*member = date;
            return std::string();
          }};
}

// veltar's options, each filling its member of `options` as it is read; in
// the order of their hints.
cli::Table VeltarTable(VeltarOptions& options) {
  using O = VeltarOptions;
  cli::Table table;
  // Holds each option to one use. The callbacks simply overwrite their member, so without this a
  // second --date would silently replace the first.
  table.once = true;
  table.options = {
      Flag(options, "--help", &O::help, "-h"),
      Flag(options, "--version", &O::version),
      Flag(options, "--dry-run", &O::dryRun),
      Flag(options, "--json", &O::json),
      Flag(options, "--verbose", &O::verbose),
      Flag(options, "--quiet", &O::quiet),
      Flag(options, "--again", &O::again),
      Flag(options, "--no-catch-up", &O::noCatchUp),
      Flag(options, "--no-run-lock", &O::noRunLock),
      Flag(options, "--expire-overdue", &O::expireOverdue),
      Flag(options, "--despite-damage", &O::despiteDamage),
      Date(options, "--date", &O::date),
      Date(options, "--since", &O::since),
      {"--directory", "-C", "a folder",
       [&options](std::string_view written, std::string_view value) {
         // An empty value would still set the optional, and RunCommand tests only whether a folder
         // is set, so it would go on to enter a folder with no name.
         if (value.empty()) return std::string(written) + " needs a folder";
         options.folder = std::string(value);
         return std::string();
       }},
  };
  // No plain argument is accepted: each one becomes an error that quotes it, so a mistyped command
  // line does not start a run.
  table.argument = [](std::string_view argument) {
    return "unexpected argument \"" + std::string(argument) + "\"";
  };
  // These pairs would otherwise be settled silently by the order of tests in RunNights: it looks
  // at --since first, then --date, and only without either reaches RunWithCatchUp, where
  // --no-catch-up changes the run. With both dates given, for instance, --date would not choose
  // the night.
  table.rules = {
      cli::Excludes("--date", "--since"),
      cli::Excludes("--no-catch-up", "--date"),
      cli::Excludes("--no-catch-up", "--since"),
      cli::Needs("--json", "--dry-run", "a run's lines are the console's"),
  };
  return table;
}

}  // namespace

// Options read before a problem was met may already be set, so a caller must look at error before
// using them, as RunCommand does.
ParsedOptions ParseVeltarOptions(const std::vector<std::string_view>& args) {
  ParsedOptions parsed;
  // The table lives only for this statement, so its reference to parsed.options is gone before
  // parsed is returned.
  parsed.error = cli::Parse(VeltarTable(parsed.options), args).problem;
  return parsed;
}

// Joins hand-written text with the section the system layer supplies. Nothing ties the wording to
// the code: a change to the option table, its rules, the range of dates or the number of nights
// caught up needs the same change here.
std::string VeltarUsage() {
  // In a raw string the line breaks and leading spaces are printed as typed, and quotes need no
  // escape; only a closing parenthesis directly followed by a quote would end it early.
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
  // This part ends with an empty line, as the one before does, so that whatever section is
  // appended next stands apart from it.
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
  // Scripts that start the run rely on these numbers, so they must agree with what the code
  // returns. The text brings its own last line end, since RunCommand passes it to ConsoleWrite as
  // it is.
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

// The table cannot be built without an options object to refer to, but listing names runs no
// callback, so unused keeps its defaults. The names are views of string literals and stay valid
// after the table and unused are gone.
std::vector<std::string_view> VeltarOptionNames() {
  VeltarOptions unused;
  return cli::Names(VeltarTable(unused));
}

// Carries no line end; RunCommand prints it through ConsoleLine, unlike the usage text.
std::string VeltarVersionLine() {
  // The first operand has to be a std::string, because two string literals cannot be added with +.
  return std::string("veltar ") + VELTAR_VERSION;
}

}  // namespace veltar::app
