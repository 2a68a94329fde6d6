/*
 * Turns a veltar-bbs command line into one subcommand call and its exit code. RunBbsTool hands the
 * arguments to RunCommand, which reads the options before the command, changes folder if asked,
 * finds the command in kTools, parses the rest against that command's own table and passes the
 * result on as an Invocation. The handler checks the values, fills an options struct and calls the
 * function that does the work, in several cases through Guarded, which turns an exception into a
 * message and an exit code. kTools also feeds the hint for a mistyped command and the option lists
 * ToolCommands returns. The folder is entered before a handler makes its Session, so relative
 * paths start from the new folder.
 */
#include "tool/BbsTool.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/Folder.h"
#include "cli/Options.h"
#include "dos/ErrorText.h"
#include "dos/Halt.h"
#include "run/Calendar.h"
#include "text/NearestName.h"
#include "tool/Commands.h"
#include "tool/Repair.h"
#include "tool/Reporter.h"
#include "tool/Sample.h"
#include "tool/Session.h"

#ifndef VELTAR_VERSION
// Used when the build defines no version: --version then prints `veltar-bbs unknown`.
#define VELTAR_VERSION "unknown"
#endif

namespace veltar::tool {

namespace {

// Plain text, not derived from kTools: an option or command added to the table has to be written
// in here, and in the command's own help, as well.
constexpr const char* kToolUsage =
    "usage: veltar-bbs [-C DIR] COMMAND [OPTIONS]\n"
    "\n"
    "The sysop's companion to veltar, the nightly account-expiry run.\n"
    "Run it in the BBS folder (or name the folder with -C): like the run,\n"
    "it finds CONFIG.SL2 in the current folder, then in the folder SLBBS\n"
    "names, and reads VELTAR.CFG from the current folder. DOS paths in\n"
    "the host files resolve as the run resolves them (a drive X: is the\n"
    "folder VELTAR_DRIVE_X names).\n"
    "Only `sample` and `repair` write anything; the others need read\n"
    "access only.\n"
    "Names, subjects and message text are the host's code page 437, shown\n"
    "as their characters (UTF-8 when the locale is), with control\n"
    "characters visible (ESC as ^[).\n"
    "\n"
    "commands:\n"
    "  users [--due DAYS | --overdue] [--date YYYY-MM-DD] [--json] [--raw]\n"
    "                                every user in name order and what\n"
    "                                tonight's run does with each\n"
    "  area NAME [--body] [--json] [--raw]\n"
    "                                a message area and its messages\n"
    "  check [--strict] [--json]     verify the user file, the area\n"
    "                                directory and every message area\n"
    "  repair AREA|--all [--dry-run] [--backup DIR] [--offline]\n"
    "         [--no-run-lock] [--json]\n"
    "                                mend a damaged message area beside\n"
    "                                running nodes, with a backup first\n"
    "  sample DIR [--users N] [--chain] [--due-users K] [--nodes N]\n"
    "             [--drive X]        write a sample host BBS into DIR\n"
    "  history [--since DATE] [--user NAME] [--json]\n"
    "                                each night the run journal holds\n"
    "  status [--json]               the journal's last nights, for a\n"
    "                                monitoring system\n"
    "\n"
    "  -C DIR, --directory DIR       change to the folder DIR first\n"
    "                                (before the command)\n"
    "  veltar-bbs COMMAND --help     more on one command (-h too)\n"
    "  veltar-bbs --version          the version\n"
    "\n"
    "\"--\" ends a command's options.\n"
    "\n"
    "On a single-node BBS the reading commands wait while a night's run is\n"
    "at work (at most 10 minutes), so that nothing half written is read.\n"
    "\n"
    "exit codes: 0 done; 1 damage found (check) or no such area (area);\n"
    "2 a file could not be read; 64 a bad command line; 75 a run still at\n"
    "work after 10 minutes; repair has more (veltar-bbs repair --help).\n";

// UsersCommand enforces what this promises: DAYS must lie between 0 and 32767, and --due together
// with --overdue is refused.
constexpr const char* kUsersHelp =
    "usage: veltar-bbs users [--due DAYS | --overdue] [--date YYYY-MM-DD]\n"
    "                        [--json] [--raw]\n"
    "\n"
    "Lists every user of USER.SL2 in name order: record number, name,\n"
    "expiration date (or none), days left, and what tonight's run would do:\n"
    "notice (a warning mail), expire (the expiry profile and a new date),\n"
    "notice+expire (a warning count of 0), or nothing. The warning counts\n"
    "come from VELTAR.CFG in the current folder; without it the run stops\n"
    "before the scan, so nothing is due. First it names the data folder\n"
    "and the MAIL area's folder it reads, and warns when they lie outside\n"
    "the folder of CONFIG.SL2 (a copied BBS folder that names the\n"
    "original's).\n"
    "\n"
    "  --due DAYS   only users whose account expires within DAYS days\n"
    "               (today included)\n"
    "  --overdue    only accounts whose expiration date lies before\n"
    "               tonight: the host acts on an account only on its day,\n"
    "               so one whose night was not run (skipped, a journal\n"
    "               rotated, a clock that was wrong) stays as it is\n"
    "               until veltar is asked to expire it (veltar(1),\n"
    "               OVERDUE ACCOUNTS)\n"
    "  --date YYYY-MM-DD\n"
    "               that night instead of tonight, as veltar --date\n"
    "               takes it (days left and what the run does)\n"
    "  --json       the same as one JSON object (veltar-bbs(1) has its\n"
    "               members)\n"
    "  --raw        names as the bytes in the file, control characters\n"
    "               and all\n";

constexpr const char* kAreaHelp =
    "usage: veltar-bbs area NAME [--body] [--json] [--raw]\n"
    "\n"
    "Shows the message area NAME (found in SUBBOARD.SL2 as the run finds\n"
    "\"MAIL\": the exact name, else the first that begins with NAME, else\n"
    "the first that contains it): its information block, then its messages\n"
    "in number order with number, date and time, from, to and subject.\n"
    "\n"
    "  --body   the decoded text of each message too\n"
    "  --json   the same as one JSON object (veltar-bbs(1) has its\n"
    "           members)\n"
    "  --raw    names, subjects and text as the bytes in the files,\n"
    "           control characters and escape sequences included\n";

constexpr const char* kCheckHelp =
    "usage: veltar-bbs check [--strict] [--json]\n"
    "\n"
    "Verifies USER.SL2 and SUBBOARD.SL2 (headers, name trees, free lists)\n"
    "and every area SUBBOARD.SL2 names (that its files open; the headers\n"
    "of the .HDR, .MSG and .MBR files, both hash indexes, the area chain\n"
    "in number order, the message count, every message to a member on\n"
    "that member's chain, the text block chains, the free lists, and\n"
    "records that are neither free nor in use). Names the data folder and\n"
    "the MAIL area's folder it reads, and warns when they lie outside the\n"
    "folder of CONFIG.SL2. Prints each finding with its file and record\n"
    "(at most 200 a file, then how many more), then a summary line. Never\n"
    "writes; each file's header lock is held only while its structure is\n"
    "read, as a node does, and an area's at most 9 s at a stretch: then it\n"
    "is given up for a moment, for a node waiting to post, and taken again\n"
    "(an area the node changed is checked again). On a single-node BBS it\n"
    "waits while a night's run is at work, and reads again what a run\n"
    "changed under it.\n"
    "\n"
    "A finding is damage, or leaked space: records a post stopped part-way\n"
    "(a node or a run killed, the power gone) took or made and nothing\n"
    "names, marked \"(leaked space)\". Leaked space costs room only.\n"
    "\n"
    "  --strict   leaked space counts as a problem too (exit 1)\n"
    "  --json     the same as one JSON object\n"
    "\n"
    "exit codes: 0 no damage (leaked space at most); 1 damage found, or\n"
    "leaked space with --strict; 2 a file could not be read at all, or the\n"
    "check stopped (out of memory); 75 a run still at work after 10\n"
    "minutes.\n";

// The read access promised for --dry-run rests on RepairCommand, which asks for a writing session
// only when the option is absent.
constexpr const char* kRepairHelp =
    "usage: veltar-bbs repair AREA|--all [--dry-run] [--backup DIR]\n"
    "                         [--offline] [--no-run-lock] [--json]\n"
    "\n"
    "Mends the message area AREA (found as `area` finds it), or with --all\n"
    "every area SUBBOARD.SL2 names, one after another, from its headers\n"
    "and texts: both indexes, the area chain in number order, each\n"
    "member's chain and member record, the information block and both free\n"
    "lists (records nothing reaches become free). A header that shares its\n"
    "number with another is given a number above the highest, or freed when\n"
    "it has no readable text; a text chain that breaks keeps what can be\n"
    "read. A message with a sound header and text is never removed. What\n"
    "cannot be decided (two headers naming the same text) is left as it is\n"
    "and named. Run `veltar-bbs check` first: it says what is wrong.\n"
    "\n"
    "The nodes may keep running: the area's three header locks are taken as\n"
    "a post takes them and held to the end, so a node that posts meanwhile\n"
    "waits. A repair that would hold them longer than 9 s, or that has\n"
    "held them so long by its first write (a slow disk), is refused unless\n"
    "the nodes are down (--offline); on a single-node BBS the run's lock\n"
    "keeps a night's run and a repair apart. Before the first write the\n"
    "three files are copied to a backup folder, read back and compared;\n"
    "its name is printed on standard error. A backup that cannot be made\n"
    "whole is removed again, and the repair refused. The changes are listed\n"
    "per structure on standard output, then the counts.\n"
    "\n"
    "  --dry-run     list every change it would make; write nothing (the\n"
    "                locks are held while it reads, as shared ones; read\n"
    "                access is enough)\n"
    "  --backup DIR  the backup's folder (made if missing; NAME.HDR, .MSG\n"
    "                and .MBR in it, never written over: where DIR holds\n"
    "                them already, in DIR/NAME.repair-YYYYMMDD-HHMMSS); by\n"
    "                default NAME.repair-YYYYMMDD-HHMMSS beside the area's\n"
    "                files\n"
    "  --offline     the nodes are down: no bound on the time the locks\n"
    "                are held\n"
    "  --no-run-lock on a single-node BBS, repair even where the system\n"
    "                cannot keep the run lock (a network share without its\n"
    "                lock manager), which is otherwise refused; a warning\n"
    "                says that nothing keeps a run out meanwhile\n"
    "  --all         every area instead of AREA, then each area's outcome\n"
    "                and exit code\n"
    "  --json        the same as one JSON object\n"
    "\n"
    "To go back: with the nodes down, copy the three files of the backup\n"
    "over the area's.\n"
    "\n"
    "exit codes: 0 repaired, or nothing to repair; 1 repaired, but damage\n"
    "that cannot be decided is left (listed); 2 a file could not be opened\n"
    "or read (that area unchanged) or written (a repair stopped part-way:\n"
    "the same command finishes it); 64 a bad command line; 75 some areas\n"
    "not started while others were; 78 nothing changed: no such area,\n"
    "--offline needed (the locks would be, or were, held too long), a lock\n"
    "refused (a run at work, or a run lock the system cannot keep, on a\n"
    "single-node BBS), or the backup not made.\n"
    "With --all the command's code is the most telling of the areas': 2,\n"
    "then 75 (78 when none was started), then 1.\n";

constexpr const char* kHistoryHelp =
    "usage: veltar-bbs history [--since DATE] [--user NAME] [--json]\n"
    "\n"
    "Lists each night of the run journal VELTAR.JNL in the current folder,\n"
    "oldest first: its date, its outcome (done, done in part, failed, cut\n"
    "short, skipped) and options, then each notice posted (user, record,\n"
    "expiration date, days ahead, message number and identifier), notice\n"
    "not posted and why, notice not sent in a catch-up, expiry (old and new\n"
    "date) and report mail. A night run again appears again.\n"
    "\n"
    "  --since DATE   only nights from DATE (YYYY-MM-DD) on\n"
    "  --user NAME    only nights that did something to NAME, and only that\n"
    "  --json         the same as one JSON object, the journal's lines whole\n";

// These exit codes are a scale of their own: 2 says that the last night failed, where the general
// usage gives 2 for a file that could not be read.
constexpr const char* kStatusHelp =
    "usage: veltar-bbs status [--json]\n"
    "\n"
    "One line from the end of the run journal VELTAR.JNL in the current\n"
    "folder: the last night done, nights missed or unfinished, the last exit\n"
    "code and what became of tonight (done, failed, cut short or not yet\n"
    "run); a clock that says a day before the last night recorded; and the\n"
    "accounts of USER.SL2 left past their date (overdue). The exit code\n"
    "follows the monitoring-plugin convention: 0 all well, 1 a night missed\n"
    "or unfinished, the clock gone back, or accounts overdue, 2 the last\n"
    "night failed, 3 the journal cannot be read (or holds no night).\n"
    "\n"
    "  --json   the same as one JSON object\n";

// The limit of 250 nodes is spelled out here, while SampleCommand checks against kMostSampleNodes;
// if the constant changes, this text has to follow.
constexpr const char* kSampleHelp =
    "usage: veltar-bbs sample DIR [--users N] [--chain] [--due-users K]\n"
    "                             [--nodes N] [--drive X]\n"
    "\n"
    "Writes a complete host BBS into DIR (new or empty): CONFIG.SL2,\n"
    "NODES.SL2, USER.SL2, SUBBOARD.SL2, the areas MAIL and GENERAL,\n"
    "VELTAR.CFG and NOTICE.TXT. Seven users expire around today: one today,\n"
    "one in 7 days and one tomorrow (the warning counts are 7 and 1), and\n"
    "others that tonight's run leaves alone.\n"
    "\n"
    "  --users N        N users instead (\"USER 0000001\" ...), in a\n"
    "                   balanced tree, written as a stream; expiring 30 to\n"
    "                   394 days ahead, so nobody is due\n"
    "  --chain          with --users: one chain of right children instead\n"
    "  --due-users K    with --users: K of them, spread evenly, expire in\n"
    "                   7 days and get a notice tonight\n"
    "  --nodes N        a BBS of N nodes (1 to 250; default 1): CONFIG.SL2\n"
    "                   counts N and NODES.SL2 holds a record for each, so\n"
    "                   runs on it lock the files as a node does\n"
    "  --drive X        DIR is what DOS drive X: of an emulator maps to; the\n"
    "                   BBS lies in X:\\BBS\\ (DIR/BBS, which holds\n"
    "                   VELTAR.CFG: run there), its data files in\n"
    "                   X:\\BBS\\DATA\\, each area in a folder of its own,\n"
    "                   X:\\BBS\\MSGS\\NAME\\. The host files name those DOS\n"
    "                   paths. Prints the VELTAR_DRIVE_X setting that maps\n"
    "                   the drive to DIR, so a copy of DIR with the setting\n"
    "                   pointed at the copy is a sandbox of its own\n"
    "\n"
    "Without --drive, CONFIG.SL2 and SUBBOARD.SL2 hold DIR's absolute path:\n"
    "a plain copy of such a folder still names the original.\n";

// Reads the whole of text as a decimal integer from low to high, both included. On false *value is
// left untouched, so a caller's default survives. The result is narrowed to 32 bits, so low and
// high must themselves fit in an int32.
bool Number(const std::string& text, std::int64_t low, std::int64_t high,
            std::int32_t* value) {
  std::int64_t parsed = 0;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, parsed);
  // from_chars stops at the first character it can't use, so `7x` parses as 7 but leaves `at`
  // short of the end and is refused. An empty text, a leading blank or a `+` gives an error, and
  // so does a number too large for 64 bits.
  if (error != std::errc() || at != end || parsed < low || parsed > high) {
    return false;
  }
  *value = static_cast<std::int32_t>(parsed);
  return true;
}

// One line, as the neighbouring commands give it; the usage is a --help away.
int UsageError(const Reporter& reporter, const std::string& problem,
               const std::string& helpCommand) {
  // Returns the exit code as well as printing, so that a caller can refuse a line with a single
  // return statement.
  reporter.Say(dos::Severity::Error, problem + "; try " + helpCommand);
  return kUsageExit;
}

// A halt inside the record layer (a read that failed for good, a version
// mismatch) has printed its line; the tool ends with "could not be read".
int Guarded(const Reporter& reporter, const std::function<int()>& command) {
  try {
    // The command's own exit code passes through unchanged; only an exception leads to the code at
    // the end.
    return command();
  } catch (const dos::Stop& stop) {
    // A stop that carries a run error is told with that error's text, any other with the general
    // line.
    if (stop.runError) {
      reporter.Say(dos::Severity::Error,
                   "stopped: " + dos::RunErrorLine(*stop.runError));
    } else {
      reporter.Say(dos::Severity::Error,
                   "stopped: the BBS files could not be read");
    }
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to stand before the general one to
    // be reached.
    reporter.Say(dos::Severity::Error, "stopped: out of memory");
  } catch (const std::exception& error) {
    reporter.Say(dos::Severity::Error, std::string("stopped: ") + error.what());
  }
  return kUnreadableExit;
}

// What a subcommand is handed: its parsed command line and where to write.
struct Invocation {
  // The references point at objects of RunCommand and its callers, so an Invocation is good only
  // while the command runs. RunCommand fills the struct by position: the order of the members has
  // to match the braces there.
  dos::Dos& dos;
  Output& out;
  const Reporter& reporter;
  const char* command;
  // By the time a handler sees this, RunCommand has refused a line with a parse problem and
  // answered --help. What is left to the handler is the number of arguments and the meaning of the
  // values.
  cli::Parsed parsed;

  // Points at the command's own help: a problem in `area` ends with `; try veltar-bbs area
  // --help`. The result is the exit code, to be returned as it is.
  int Usage(const std::string& problem) const {
    return UsageError(reporter, problem,
                      std::string("veltar-bbs ") + command + " --help");
  }
  bool Flag(std::string_view name) const { return parsed.Has(name); }
  // The option's value, or nullptr when it was not given.
  const std::string* Value(std::string_view name) const {
    return parsed.Value(name);
  }
  // The first argument beyond the `count` a command takes.
  const std::string* Stray(std::size_t count) const {
    // For `area MAIL x`, Stray(1) points at `x`; for `area MAIL` it is nullptr. Too few arguments
    // are not noticed here, so commands that need one test for it themselves. The pointer leads
    // into `parsed` and lives as long as the Invocation.
    return parsed.arguments.size() > count ? &parsed.arguments[count] : nullptr;
  }
};

int UsersCommand(Invocation& call) {
  if (const std::string* stray = call.Stray(0)) {
    return call.Usage("stray argument " + *stray);
  }
  UsersOptions users;
  users.json = call.Flag("--json");
  users.raw = call.Flag("--raw");
  users.overdue = call.Flag("--overdue");
  // This and the other values are checked before the Session is made, so a bad command line ends
  // without the BBS being looked at.
  if (const std::string* date = call.Value("--date")) {
    std::string problem;
    users.date = run::ParseRunDate(*date, &problem);
    // An empty result means that the date was not accepted; ParseRunDate has then put the reason
    // into `problem`.
    if (!users.date) return call.Usage("--date: " + problem);
  }
  if (const std::string* due = call.Value("--due")) {
    std::int32_t days = 0;
    // 0 is a valid count and means today alone, so an option that was given has to be told apart
    // from one that was not by the pointer, not by the number.
    if (!Number(*due, 0, 32767, &days)) {
      return call.Usage("--due needs a day count from 0 to 32767");
    }
    users.dueDays = days;
    // Tested after the number, so `--due x --overdue` is refused for the x first.
    if (users.overdue)
      return call.Usage("--due and --overdue exclude each other");
  }
  // Made outside the lambda, which holds it by reference, so the session is still there while
  // Guarded reports a command that was stopped.
  Session session(call.dos);
  return Guarded(call.reporter, [&] {
    return ListUsers(session, call.out, call.reporter, users);
  });
}

int AreaCommand(Invocation& call) {
  // Comes before the use of arguments[0] below, which needs at least one argument.
  if (call.parsed.arguments.empty()) {
    return call.Usage("area needs the area's name");
  }
  if (const std::string* stray = call.Stray(1)) {
    return call.Usage("stray argument " + *stray);
  }
  // Filled by position: name, body, json, raw. The last three are all bool, so two of them swapped
  // would still compile and quietly change what is printed.
  AreaOptions area{call.parsed.arguments[0], call.Flag("--body"),
                   call.Flag("--json"), call.Flag("--raw")};
  Session session(call.dos);
  return Guarded(call.reporter, [&] {
    return ShowArea(session, call.out, call.reporter, area);
  });
}

int CheckCommand(Invocation& call) {
  if (const std::string* stray = call.Stray(0)) {
    return call.Usage("stray argument " + *stray);
  }
  const bool json = call.Flag("--json");
  const bool strict = call.Flag("--strict");
  Session session(call.dos);
  return Guarded(call.reporter, [&] {
    // json comes before strict here; both are bool, so the compiler would not notice them
    // exchanged.
    return CheckBbs(session, call.out, call.reporter, json, strict);
  });
}

int RepairCommand(Invocation& call) {
  RepairOptions repair;
  repair.all = call.Flag("--all");
  // Exactly one target is accepted: --all alone or a single AREA. `repair --all MAIL` is refused,
  // since it leaves open whether one area or every area is meant.
  if (repair.all) {
    if (!call.parsed.arguments.empty()) {
      return call.Usage("--all repairs every area; give no AREA with it");
    }
  } else {
    if (call.parsed.arguments.empty()) {
      return call.Usage("repair needs the area's name, or --all");
    }
    if (const std::string* stray = call.Stray(1)) {
      return call.Usage("stray argument " + *stray);
    }
    // With --all this stays as it was made, so `all` has to be looked at before `area`.
    repair.area = call.parsed.arguments[0];
  }
  // Has to be known before the Session below is made, because it decides whether that session may
  // write.
  repair.dryRun = call.Flag("--dry-run");
  repair.json = call.Flag("--json");
  repair.offline = call.Flag("--offline");
  repair.noRunLock = call.Flag("--no-run-lock");
  if (const std::string* backup = call.Value("--backup")) {
    // A dry run makes no backup; the option is taken, so that the same
    // line without --dry-run is the repair it previewed.
    repair.backupFolder = *backup;
    // An empty value is not the same as no option: without --backup the folder stays unset, and
    // the backup goes to the default name beside the area's files.
    if (repair.backupFolder->empty()) {
      return call.Usage("--backup needs a folder");
    }
  }
  // A dry run only reads: the reader's session, whose record layer refuses
  // any write before it reaches a file.
  Session session(call.dos, !repair.dryRun);
  return Guarded(call.reporter, [&] {
    return RepairAreas(session, call.out, call.reporter, repair);
  });
}

int HistoryCommand(Invocation& call) {
  if (const std::string* stray = call.Stray(0)) {
    return call.Usage("stray argument " + *stray);
  }
  HistoryOptions history;
  history.json = call.Flag("--json");
  // A date that was given but can't be read ends the command; it is not treated as if --since were
  // absent, which would list every night.
  if (const std::string* since = call.Value("--since")) {
    std::string why;
    history.since = run::ParseRunDate(*since, &why);
    if (!history.since) return call.Usage("--since: " + why);
  }
  // Any text is taken as a name here, with no check that such a user exists; without the option
  // history.user stays unset.
  if (const std::string* user = call.Value("--user")) history.user = *user;
  // The journal is read through Dos alone, so this command makes no Session.
  return ShowHistory(call.dos, call.out, call.reporter, history);
}

int StatusCommand(Invocation& call) {
  if (const std::string* stray = call.Stray(0)) {
    return call.Usage("stray argument " + *stray);
  }
  Session session(call.dos);
  // Its result is returned directly. Guarded's code for files that could not be read would, on
  // this command's scale, be taken for a failed night.
  return ShowStatus(call.dos, session, call.out, call.Flag("--json"));
}

int SampleCommand(Invocation& call) {
  if (call.parsed.arguments.empty()) {
    return call.Usage("sample needs the folder to write");
  }
  if (const std::string* stray = call.Stray(1)) {
    return call.Usage("stray argument " + *stray);
  }
  SampleOptions sample;
  sample.folder = call.parsed.arguments[0];
  // Only noted here; whether --users came with it is tested further down, once that option has
  // been read.
  sample.chain = call.Flag("--chain");
  if (const std::string* count = call.Value("--users")) {
    std::int32_t users = 0;
    // Every record must lie within 4 GB.
    if (!Number(*count, 0, 16'000'000, &users)) {
      return call.Usage("--users needs a count from 0 to 16000000");
    }
    sample.users = users;
  }
  // In `users`, --due is a number of days; here the count of users made due
  // has a name of its own.
  if (call.Flag("--due")) {
    return call.Usage(
        "sample has no --due; the count of users due tonight is --due-users K");
  }
  if (const std::string* due = call.Value("--due-users")) {
    // Asks whether --users was given, not whether it is above 0: `--users 0 --due-users 0` passes.
    if (!sample.users) return call.Usage("--due-users needs --users");
    // The user count is the upper limit, which is why --users is read first: `--users 100
    // --due-users 101` is refused. The number goes straight into the options, and a refused one
    // leaves them unchanged.
    if (!Number(*due, 0, *sample.users, &sample.dueUsers)) {
      return call.Usage("--due-users needs a count from 0 to the users");
    }
  }
  if (const std::string* count = call.Value("--nodes")) {
    std::int32_t nodes = 0;
    // Starts at 1, unlike the user counts: a BBS without a node is not accepted.
    if (!Number(*count, 1, kMostSampleNodes, &nodes)) {
      return call.Usage("--nodes needs a count from 1 to " +
                        std::to_string(kMostSampleNodes));
    }
    // The range check above keeps the cast from losing anything, as long as kMostSampleNodes stays
    // at 32767 or below.
    sample.nodes = static_cast<std::int16_t>(nodes);
  }
  // The same test for presence as with --due-users: a chain can only be asked for among the
  // counted users.
  if (sample.chain && !sample.users) return call.Usage("--chain needs --users");
  if (const std::string* drive = call.Value("--drive")) {
    std::string letter = *drive;
    // Both `x` and `x:` are taken and end up as `X`. `x:\` keeps its three characters and fails
    // the length test below, as does an empty value or a lone `:` at the letter test.
    if (letter.size() == 2 && letter[1] == ':') letter.pop_back();
    if (letter.size() != 1 ||
        !std::isalpha(static_cast<unsigned char>(letter[0]))) {
      return call.Usage("--drive needs a drive letter");
    }
    // The character functions take an int that must be in the range of unsigned char; a plain char
    // above 0x7F may be negative, hence the casts here and in the test above.
    sample.drive =
        static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
  }
  return WriteSample(call.dos, call.out, call.reporter, sample);
}

// An option of a command, with a value or without. The commands check their
// values themselves, after the whole line is read and in their own order.
cli::Option Flag(std::string_view name) { return {name}; }
// The third member names the value the option takes; Flag leaves it out, and its option stands
// alone.
cli::Option Valued(std::string_view name) { return {name, {}, "a value"}; }

// The subcommands: name, help, options and what runs them. Every command
// also takes --help and -h.
struct ToolCommand {
  const char* name;
  const char* help;
  // Holds what is particular to the command. --help is missing on purpose of the table:
  // CommandTable adds it for parsing, so ToolCommands, which reads this list, does not return it.
  std::vector<cli::Option> options;
  // The handlers keep nothing between calls; what they need comes in the Invocation, and the
  // result is the program's exit code.
  int (*run)(Invocation& call);
};

// A new command needs a row here with its help and handler; parsing, lookup and hints then follow
// from it. The order of the rows is the order ToolCommands returns, and it settles ties in the
// hint: of two names equally near, the earlier row is offered.
const ToolCommand kTools[] = {
    {"users",
     kUsersHelp,
     {Valued("--due"), Flag("--overdue"), Valued("--date"), Flag("--json"),
      Flag("--raw")},
     UsersCommand},
    {"area",
     kAreaHelp,
     {Flag("--body"), Flag("--json"), Flag("--raw")},
     AreaCommand},
    {"check", kCheckHelp, {Flag("--json"), Flag("--strict")}, CheckCommand},
    {"repair",
     kRepairHelp,
     {Flag("--all"), Flag("--dry-run"), Valued("--backup"), Flag("--offline"),
      Flag("--no-run-lock"), Flag("--json")},
     RepairCommand},
    {"history",
     kHistoryHelp,
     {Valued("--since"), Valued("--user"), Flag("--json")},
     HistoryCommand},
    {"status", kStatusHelp, {Flag("--json")}, StatusCommand},
    {"sample",
     kSampleHelp,
     {Valued("--users"),
      Flag("--chain"),
      Valued("--due-users"),
      // Taken only to point at --due-users.
      {"--due", {}, "a value", {}, false},
      Valued("--nodes"),
      Valued("--drive")},
     SampleCommand},
};

// A command's table: its options and --help (-h), in name order, which
// orders the hints too (the first of equally near names is offered).
cli::Table CommandTable(const ToolCommand& tool) {
  cli::Table table;
  table.equalsAfterShortNames = true;
  table.options = tool.options;
  // Added before the sort, so that --help takes its place among the other names.
  table.options.push_back({"--help", "-h"});
  std::sort(table.options.begin(), table.options.end(),
            [](const cli::Option& a, const cli::Option& b) {
              return a.name < b.name;
            });
  return table;
}

const ToolCommand* FindTool(const std::string& name) {
  for (const ToolCommand& tool : kTools) {
    // Compares the text exactly, case included, so `Users` is not found and goes on to the hint.
    if (name == tool.name) return &tool;
  }
  // The caller has to test for this; a pointer that is found leads into kTools and stays valid for
  // the whole run.
  return nullptr;
}

// The nearest command to a mistyped one, as the hint after it.
std::string UnknownCommand(const std::string& command) {
  std::vector<std::string_view> names;
  for (const ToolCommand& tool : kTools) names.push_back(tool.name);
  std::string line = "unknown command " + command;
  // `chekc` is one swap away from `check` and `hist` begins only `history`, so both get a hint;
  // `xyz` is near nothing and gets none. Only the names in kTools can be offered, so `help` and
  // `--version` never are.
  const std::string nearest = text::NearestName(command, names);
  if (!nearest.empty()) line += " (did you mean " + nearest + "?)";
  return line;
}

// -C DIR (--directory DIR) before the command, as git and make take it: the
// command runs in DIR. Given twice or empty, it is refused by its short name.
cli::Table LeadingTable(std::optional<std::string>& folder) {
  // The table's callback keeps a reference to `folder`, so the optional has to live as long as the
  // table is used for parsing.
  cli::Table table;
  table.leading = true;
  table.options = {
      {"--directory", "-C", "a folder",
       [&folder](std::string_view, std::string_view value) {
         // The callback answers with the text of the problem, or an empty string when the value is
         // accepted. The first value is kept: in `-C A -C B` the second is refused and does not
         // replace A.
         if (folder) return std::string("-C is given twice");
         if (value.empty()) return std::string("-C needs a folder");
         folder = std::string(value);
         return std::string();
       }},
  };
  return table;
}

int RunCommand(dos::Dos& dos, const std::vector<std::string>& args,
               const Reporter& reporter) {
  // Local to this function, so its end, on whichever return, is what flushes the output.
  Output out(dos);
  constexpr const char* kHelp = "veltar-bbs --help";
  // Views into args, one for each argument, so an index into one is good for the other. args has
  // to stay unchanged while they are used.
  const std::vector<std::string_view> words(args.begin(), args.end());
  std::optional<std::string> folder;
  // Parsing has a side effect: the callback from LeadingTable stores the folder in `folder`.
  const cli::Parsed leading = cli::Parse(LeadingTable(folder), words);
  if (!leading.problem.empty()) {
    return UsageError(reporter, leading.problem, kHelp);
  }
  // The index of the command word. For `-C bbs check` it is 2: args[2] is `check`, and the
  // command's own options are parsed from 3 on.
  const std::size_t first = leading.end;
  // Guards the access to args[first] below. `-C bbs` alone ends here too, before the folder is
  // changed.
  if (first == args.size()) {
    return UsageError(reporter, "no command given", kHelp);
  }
  // Done before the command word is looked at, so a folder that can't be entered is refused even
  // in front of --help or --version.
  if (folder) {
    const std::string problem = cli::EnterFolder(dos, *folder);
    // EnterFolder returns the problem as text, empty when the change succeeded.
    if (!problem.empty()) return UsageError(reporter, problem, kHelp);
  }
  const std::string& command = args[first];
  // What follows the word is not read: `help check` prints the general usage, not the help of
  // `check`.
  if (command == "--help" || command == "-h" || command == "help") {
    out.Write(kToolUsage);
    return 0;
  }
  if (command == "--version") {
    out.Line(std::string("veltar-bbs ") + VELTAR_VERSION);
    return 0;
  }
  const ToolCommand* tool = FindTool(command);
  // Tested before the Invocation is built, which takes the command's name and table from the
  // entry.
  if (tool == nullptr) {
    return UsageError(reporter, UnknownCommand(command), kHelp);
  }
  Invocation call{dos, out, reporter, tool->name,
                  cli::Parse(CommandTable(*tool), words, first + 1)};
  // Comes before the --help test, so a line the parser could not take is refused even if it asks
  // for help as well.
  if (!call.parsed.problem.empty()) return call.Usage(call.parsed.problem);
  // Answered before the handler runs; otherwise `area --help` would be refused for its missing
  // area name.
  if (call.Flag("--help")) {
    out.Write(tool->help);
    return 0;
  }
  return tool->run(call);
}

}  // namespace

std::vector<ToolCommandOptions> ToolCommands() {
  std::vector<ToolCommandOptions> commands;
  for (const ToolCommand& tool : kTools) {
    ToolCommandOptions command{tool.name, {}};
    for (const cli::Option& option : tool.options) {
      // Leaves out `--due` of `sample`, which the table takes only to explain the right option and
      // marks as not listed.
      if (option.listed) command.options.emplace_back(option.name);
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

std::vector<std::string> ToolLeadingOptions() {
  // LeadingTable needs a place to store a folder; only the option names are wanted here.
  std::optional<std::string> unused;
  std::vector<std::string> names;
  for (std::string_view name : cli::Names(LeadingTable(unused))) {
    // Copied into strings, so the result owns its text and does not depend on the table.
    names.emplace_back(name);
  }
  return names;
}

int RunBbsTool(dos::Dos& dos, const std::vector<std::string>& args,
               std::ostream& err) {
  // Set before the Reporter is made, so the name is in place before the first message.
  dos.SetProgramName("veltar-bbs");
  const Reporter reporter(dos);
  // The command's output is flushed as it returns.
  const int code = RunCommand(dos, args, reporter);
  // Follows the return of RunCommand, when the command's output has been flushed; the console is
  // ended after both. The exit code is kept in a variable so that these steps come before it is
  // returned.
  err.flush();
  dos.EndConsole();
  return code;
}

}  // namespace veltar::tool
