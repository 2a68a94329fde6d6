// What the command line leads to, over the simulated DOS.
#include <gtest/gtest.h>

#include <sstream>

#include "app/VeltarCommand.h"
#include "simdos/SimDos.h"

namespace veltar::app {
namespace {

// Returns the exit code and puts what was written to the error stream into *errors. Console and
// diagnostic lines are separate and are read from `dos` afterwards.
int RunCommand(dos::SimDos& dos, std::vector<std::string_view> args,
               std::string* errors) {
  std::ostringstream stream;
  const int code = RunVeltar(dos, ParseVeltarOptions(args), stream);
  *errors = stream.str();
  return code;
}

// The --since date is within the years, so the refusal can only come from the clock. The empty
// console shows that no night was started.
TEST(VeltarCommandTest, SinceNeedsAClockWithinTheYears) {
  dos::SimDos dos;
  dos.SetDateTime({2186, 6, 1}, {8, 0, 0, 0});
  std::string errors;
  EXPECT_EQ(RunCommand(dos, {"--since", "2155-12-30"}, &errors), 64);
  EXPECT_TRUE(errors.starts_with(
      "veltar: --since: today's date 2186-06-01 lies outside 1987 to 2155; "
      "try veltar --help\n"))
      << errors;
  EXPECT_EQ(dos.console(), "");
}

TEST(VeltarCommandTest, SinceStopsAtTheFirstNightThatFails) {
  dos::SimDos dos;  // no BBS at all: the first night cannot start
  dos.SetDateTime({2026, 12, 22}, {8, 0, 0, 0});
  std::string errors;
  EXPECT_EQ(RunCommand(dos, {"--since", "2026-12-20"}, &errors), 78);
  // The failure is told through the diagnostics of the simulated DOS, not through the stream.
  EXPECT_EQ(errors, "");
  EXPECT_EQ(dos.console(), "Could not open CONFIG File\n");
  // Compared whole, so a line for 2026-12-21 or 2026-12-22 would fail the test: the later nights
  // must not be tried.
  EXPECT_EQ(
      dos.diagnostics(),
      "veltar: CONFIG.SL2: file not found (CONFIG.SL2)\n"
      "veltar: 2026-12-20, data not found: 0 notices, 0 expiries, no report; "
      "exit 78\n"
      "veltar: Catching up stopped at the run for 2026-12-20 (exit code "
      "78)\n");
}

// A run dated after today would expire accounts early; a preview may look
// ahead. No BBS here: a run that starts stops at once with 78.
TEST(VeltarCommandTest, DateAfterTodayOnlyForAPreview) {
  struct Case {
    std::vector<std::string_view> args;
    int exitCode;
  };
  const Case cases[] = {
      {{"--date", "2026-12-23"}, 64},
      {{"--date", "2027-01-01"}, 64},
      {{"--date", "2026-12-23", "--dry-run"}, 78},
      {{"--date", "2026-12-22"}, 78},
      {{"--date", "2026-12-21"}, 78},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args[1]) + (c.args.size() > 2 ? " dry" : ""));
    dos::SimDos dos;
    // One minute before midnight: the 22nd still counts as today and the 23rd is already too late,
    // so the comparison is by day and not by hour.
    dos.SetDateTime({2026, 12, 22}, {23, 59, 0, 0});
    std::string errors;
    EXPECT_EQ(RunCommand(dos, c.args, &errors), c.exitCode);
    // 64 is a refusal before any run, hence the empty console; 78 means the date was accepted and
    // the run then failed for want of a BBS.
    if (c.exitCode == 64) {
      EXPECT_TRUE(errors.starts_with(
          "veltar: --date " + std::string(c.args[1]) + " lies after today"))
          << errors;
      EXPECT_EQ(dos.console(), "");
    } else {
      EXPECT_EQ(errors, "");
      EXPECT_TRUE(dos.console().starts_with("Could not open CONFIG File\n"))
          << dos.console();
    }
  }
}

}  // namespace
}  // namespace veltar::app
