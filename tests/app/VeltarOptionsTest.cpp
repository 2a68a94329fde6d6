// The command line: what is understood, and every way to be refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/VeltarOptions.h"

namespace veltar::app {
namespace {

// Feeds lists of command-line words to the option parser and checks what comes back, without
// starting the program. The result pairs the options read with an error text, and an empty text
// means the line was understood. Accepted lines are checked field by field, refused ones by their
// whole message, so a changed wording fails here too. The last test takes no words: it searches
// the usage text and compares the version line. The tests share no state and can run in any order.
ParsedOptions Parse(std::vector<std::string_view> args) {
  // The vector is gone once the call ends, but its views point at string literals, which outlive
  // it.
  return ParseVeltarOptions(args);
}

bool SameDate(const std::optional<dos::DosDate>& date, int year, int month,
              int day) {
  // The optional is tested first because reading an empty one is undefined; a missing date
  // therefore compares as false. Years are compared in full, 2026 rather than an offset.
  return date && date->year == year && date->month == month && date->day == day;
}

TEST(VeltarOptionsTest, Understood) {
  ParsedOptions none = Parse({});
  EXPECT_EQ(none.error, "");
  EXPECT_FALSE(none.options.help || none.options.version ||
               none.options.dryRun || none.options.verbose);
  EXPECT_FALSE(none.options.date || none.options.since);

  ParsedOptions all = Parse({"--verbose", "--dry-run", "--date", "2026-12-22"});
  EXPECT_EQ(all.error, "");
  EXPECT_TRUE(all.options.verbose && all.options.dryRun);
  EXPECT_TRUE(SameDate(all.options.date, 2026, 12, 22));

  // The "=" form of a value, on the earliest day taken: 1986-12-31 is refused below.
  ParsedOptions since = Parse({"--since=1987-01-01"});
  EXPECT_EQ(since.error, "");
  EXPECT_TRUE(SameDate(since.options.since, 1987, 1, 1));
  EXPECT_TRUE(Parse({"--help"}).options.help);
  EXPECT_TRUE(Parse({"-h"}).options.help);
  // A closing "--" with nothing behind it is fine. A word after it counts as an argument even when
  // it looks like an option, and is refused.
  EXPECT_EQ(Parse({"--verbose", "--"}).error, "");
  EXPECT_TRUE(Parse({"--dry-run", "--json"}).options.json);
  // A preview of many nights is one document that lists each.
  EXPECT_EQ(Parse({"--dry-run", "--json", "--since", "2026-12-01"}).error, "");
  EXPECT_TRUE(Parse({"--expire-overdue"}).options.expireOverdue);
  // The first element spells out its type because the loop deduces the list's type from it; bare
  // braces have none to offer.
  for (const std::vector<std::string_view>& folder :
       {std::vector<std::string_view>{"-C", "/srv/bbs"},
        {"-C/srv/bbs"},
        {"--directory", "/srv/bbs"},
        {"--directory=/srv/bbs"}}) {
    ParsedOptions parsed = Parse(folder);
    EXPECT_EQ(parsed.error, "");
    // value_or turns a missing folder into a plain mismatch instead of an exception.
    EXPECT_EQ(parsed.options.folder.value_or(""), "/srv/bbs");
  }
  EXPECT_TRUE(Parse({"--version"}).options.version);
  // The last day accepted; one day later, 2156-01-01, is out of range.
  EXPECT_TRUE(
      SameDate(Parse({"--date", "2155-12-31"}).options.date, 2155, 12, 31));
  // 2024 is a leap year, so this day exists, while 2026-02-29 is refused.
  EXPECT_TRUE(
      SameDate(Parse({"--date", "2024-02-29"}).options.date, 2024, 2, 29));
}

TEST(VeltarOptionsTest, Refused) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  // The date cases separate three refusals: form, calendar and range. 2026-2-3 is a real day but
  // lacks its zeros, and +026-12-22 has the right length but a sign where a digit belongs. Both
  // spellings of the folder option count as one, and the message names the repeated spelling.
  // Exclusions win over the --json rule: --json with --since and --date reports the two dates.
  const std::vector<Case> cases = {
      // The nearest option when one is near: a letter left out, added,
      // wrong or two swapped, or a beginning only one option has.
      {{"--dryrun"}, "unknown option --dryrun (did you mean --dry-run?)"},
      {{"--verbsoe"}, "unknown option --verbsoe (did you mean --verbose?)"},
      {{"--dat=2026-12-22"}, "unknown option --dat (did you mean --date?)"},
      {{"--dry"}, "unknown option --dry (did you mean --dry-run?)"},
      {{"--directry", "x"},
       "unknown option --directry (did you mean --directory?)"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"-x"}, "unknown option -x"},
      {{"--", "--dry-run"}, "unexpected argument \"--dry-run\""},
      {{"-"}, "unexpected argument \"-\""},
      {{"-C"}, "-C needs a folder"},
      {{"--directory="}, "--directory needs a folder"},
      {{"-C", "a", "--directory", "b"}, "--directory is given twice"},
      {{"-h", "--help"}, "--help is given twice"},
      {{"--json"}, "--json needs --dry-run (a run's lines are the console's)"},
      {{"now"}, "unexpected argument \"now\""},
      {{"--dry-run", "2026-12-22"}, "unexpected argument \"2026-12-22\""},
      {{"--verbose", "--verbose"}, "--verbose is given twice"},
      {{"--help=yes"}, "--help takes no value"},
      {{"--date"}, "--date needs a date (YYYY-MM-DD)"},
      {{"--date", "2026-2-3"},
       "--date: \"2026-2-3\" is not a date written YYYY-MM-DD"},
      {{"--date=20261222"},
       "--date: \"20261222\" is not a date written YYYY-MM-DD"},
      {{"--date", "+026-12-22"},
       "--date: \"+026-12-22\" is not a date written YYYY-MM-DD"},
      {{"--date", "2026-02-29"},
       "--date: \"2026-02-29\" is no day of the calendar"},
      {{"--date", "2026-02-30"},
       "--date: \"2026-02-30\" is no day of the calendar"},
      {{"--date", "2026-13-01"},
       "--date: \"2026-13-01\" is no day of the calendar"},
      {{"--date", "2026-04-31"},
       "--date: \"2026-04-31\" is no day of the calendar"},
      {{"--date", "2026-00-10"},
       "--date: \"2026-00-10\" is no day of the calendar"},
      {{"--since", "1986-12-31"},
       "--since: \"1986-12-31\" lies outside 1987 to 2155"},
      {{"--date", "2156-01-01"},
       "--date: \"2156-01-01\" lies outside 1987 to 2155"},
      {{"--date", "2026-12-22", "--since", "2026-12-20"},
       "--date and --since exclude each other"},
      {{"--date", "2026-12-22", "--date", "2026-12-23"},
       "--date is given twice"},
      // A value is the next word, whatever it looks like.
      {{"--date", "--verbose"},
       "--date: \"--verbose\" is not a date written YYYY-MM-DD"},
      // "=" gives a value to a long name only.
      {{"-h=x"}, "unknown option -h=x"},
      // The first problem as the words stand; the options that exclude
      // each other once all are read, in one order.
      {{"--date", "bad", "--bogus"},
       "--date: \"bad\" is not a date written YYYY-MM-DD"},
      {{"--bogus", "--date", "bad"}, "unknown option --bogus"},
      {{"now", "--bogus"}, "unexpected argument \"now\""},
      {{"--since", "2026-12-20", "--date", "2026-12-22"},
       "--date and --since exclude each other"},
      {{"--no-catch-up", "--since", "2026-12-22"},
       "--no-catch-up and --since exclude each other"},
      {{"--json", "--since", "2026-12-01", "--date", "2026-12-22"},
       "--date and --since exclude each other"},
      {{"--json", "--no-catch-up", "--date", "2026-12-22"},
       "--no-catch-up and --date exclude each other"},
  };
  for (const Case& c : cases) {
    // Names the expected message in a failure, since all cases share one assertion.
    SCOPED_TRACE(c.error);
    EXPECT_EQ(Parse(c.args).error, c.error);
  }
}

TEST(VeltarOptionsTest, UsageNamesEveryOptionAndExitCode) {
  const std::string usage = VeltarUsage();
  // The exit codes are sought with their line break and indent, so a digit elsewhere in the text
  // can't satisfy them.
  for (const char* word :
       {"--help", "--version", "--dry-run", "--date YYYY-MM-DD",
        "--since YYYY-MM-DD", "--verbose", "-h, --help", "--json",
        "-C DIR, --directory DIR", "VELTAR.CFG", "CONFIG.SL2", "SLBBS",
        "VELTAR_DRIVE_X", "\n  0 ", "\n  1 ", "\n  2 ", "\n  64 ", "\n  78 "}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
  // Compared whole and without a line break, so a new version number must be entered here as well.
  EXPECT_EQ(VeltarVersionLine(), "veltar 1.1.0");
}

}  // namespace
}  // namespace veltar::app
