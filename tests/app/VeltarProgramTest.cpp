// The program with options, run for real under a faked clock on folders
// written by the builder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/VeltarOptions.h"
#include "support/BbsFixture.h"
#include "support/FolderSnapshot.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace veltar::testing {
namespace {

constexpr char kDec22[] = "@2026-12-22 08:00:00";

// A BBS on which a run would warn, expire and mail.
struct Bbs {
  TempDir dir;
  BbsFixture f{dir.path().string()};

  Bbs() {
    f.nodeCount = 2;
    f.nodeRecords = 1;  // a run would pad NODES.SL2
    f.users = {{"ANN", {126, 12, 23}}, {"BOB", {126, 12, 22}}};
    f.Write();
  }
  ProgramResult Run(std::vector<std::string> args,
                    const std::string& when = kDec22) {
    return RunVeltarWith(dir.path().string(), when, std::move(args));
  }
};

TEST(VeltarProgramTest, HelpAndVersionTouchNothing) {
  Bbs bbs;
  const FolderSnapshot before = TakeSnapshot(bbs.dir.path());
  ProgramResult help = bbs.Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.output, app::VeltarUsage());
  EXPECT_EQ(help.errors, "");
  ProgramResult version = bbs.Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output, "veltar 1.1.0\n");
  EXPECT_EQ(TakeSnapshot(bbs.dir.path()), before);
}

TEST(VeltarProgramTest, BadCommandLinesExit64AndTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {{"--dry"}, "unknown option --dry"},
      {{"tonight"}, "unexpected argument \"tonight\""},
      {{"--date", "2026-02-30"},
       "--date: \"2026-02-30\" is no day of the calendar"},
      {{"--date", "22.12.2026"},
       "--date: \"22.12.2026\" is not a date written YYYY-MM-DD"},
      {{"--date", "1986-12-31"},
       "--date: \"1986-12-31\" lies outside 1987 to 2155"},
      {{"--since", "2156-01-01"},
       "--since: \"2156-01-01\" lies outside 1987 to 2155"},
      {{"--since", "2026-12-23"}, "--since 2026-12-23 lies after today"},
      {{"--date", "2026-12-22", "--since", "2026-12-21"},
       "--date and --since exclude each other"},
      // A bad option stops even the help.
      {{"--help", "--bogus"}, "unknown option --bogus"},
  };
  Bbs bbs;
  const FolderSnapshot before = TakeSnapshot(bbs.dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    ProgramResult result = bbs.Run(c.args);
    EXPECT_EQ(result.exitCode, 64);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors,
              "veltar: " + c.problem + "\n\n" + app::VeltarUsage());
  }
  EXPECT_EQ(TakeSnapshot(bbs.dir.path()), before);
}

}  // namespace
}  // namespace veltar::testing
