// Whole runs and the run's date: one date for the whole run, and clocks
// outside the years a stored date can hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/BbsFixture.h"
#include "support/MessageBaseReader.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace veltar::testing {
namespace {

// Warning counts 7 and 1; ANN is the first user visited.
struct Bbs {
  TempDir dir;
  BbsFixture f{dir.path().string()};
  Bbs() { f.settingsLines = {"Sysop Name", "NOTICE.TXT", "", "7", "1"}; }
};

// A run started a moment before midnight waits for a node's lock on the
// area across midnight while posting the first notice: every user is still
// judged by the day it started, and the new date counts from that day.
TEST(EndToEndDateTest, RunAcrossMidnightKeepsItsStartDate) {
  Bbs bbs;
  bbs.f.nodeCount = 2;
  bbs.f.areas.front().members = {"ANN"};
  bbs.f.users = {{"ANN", {126, 12, 23}},   // 1 day on the 22nd
                 {"BOB", {126, 12, 22}},   // due on the 22nd
                 {"CY", {126, 12, 29}},    // 7 days on the 22nd
                 {"DAN", {126, 12, 30}}};  // 7 days only on the 23rd
  bbs.f.Write();
  const std::string command = std::string(VELTAR_PEER_BINARY) + " ofd-lock '" +
                              bbs.f.AreaBase(bbs.f.areas.front()) +
                              ".HDR' 0 12 2.5";
  std::FILE* peer = popen(command.c_str(), "r");
  ASSERT_NE(peer, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, peer), nullptr);
  ProgramResult result =
      RunVeltar(bbs.dir.path().string(), "@2026-12-22 23:59:59");
  EXPECT_EQ(pclose(peer), 0);
  // Nothing before the summary, which names the day the run took.
  EXPECT_EQ(SplitSummary(result.errors).lines, "");
  EXPECT_TRUE(SplitSummary(result.errors)
                  .summary.starts_with("veltar: 2026-12-22, data "))
      << result.errors;
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output,
            "Saving.01 is month\n21is day\n"
            "Experation date is 01/21/2027 or 1-21-127\nSaving.Saving.\n");
  MessageBaseReader reader(bbs.f.AreaBase(bbs.f.areas.front()));
  ASSERT_EQ(reader.headers.size(), 3u);
  // The first notice went out after midnight: its header has the clock's
  // date.
  EXPECT_EQ(reader.headers[0].toName, "ANN");
  EXPECT_EQ(reader.headers[0].date.day, 23);
  EXPECT_EQ(reader.headers[1].toName, "CY");
  const ByteVector users = ReadBytes(bbs.f.File("USER.SL2"));
  const std::size_t bob = 24 + 256 * 1 + 215;
  EXPECT_EQ(ByteVector(users.begin() + bob, users.begin() + bob + 3),
            (ByteVector{127, 1, 21}));
}

// A clock outside 1987 to 2155 gives one line, and nobody is warned or
// expired (the year byte would wrap: 1980 reads as 2080, 2186 as 2030).
TEST(EndToEndDateTest, ClockOutsideTheYearsOfStoredDates) {
  struct Case {
    const char* when;
    FixtureDate alike;  // the date the wrapped year byte would match
    std::string line;
  };
  const std::vector<Case> cases = {
      {"@1980-06-01 08:00:00",
       {180, 6, 1},
       "Today's date 06/01/1980 lies outside 1987 to 2155: nobody is warned "
       "or expired\n"},
      {"@2186-06-01 08:00:00",
       {130, 6, 1},
       "Today's date 06/01/2186 lies outside 1987 to 2155: nobody is warned "
       "or expired\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    Bbs bbs;
    const std::uint8_t year = c.alike.year;
    bbs.f.users = {{"ANN", c.alike},
                   {"BOB", {static_cast<std::uint8_t>(year - 100), 6, 1}},
                   {"CY", {year, 6, 2}},
                   {"DAN", {year, 6, 8}}};
    bbs.f.Write();
    ProgramResult result = RunVeltar(bbs.dir.path().string(), c.when);
    const RunDiagnostics said = SplitSummary(result.errors);
    EXPECT_EQ(said.lines, "veltar: " + c.line);
    EXPECT_NE(said.summary, "") << result.errors;
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(ReadBytes(bbs.f.File("USER.SL2")), bbs.f.UserImage());
    EXPECT_FALSE(std::filesystem::exists(bbs.f.File("VELTAR.RPT")));
    EXPECT_EQ(
        MessageBaseReader(bbs.f.AreaBase(bbs.f.areas.front())).headers.size(),
        0u);
  }
}

}  // namespace
}  // namespace veltar::testing
