// veltar-bbs status and history over journals that real runs left: done,
// missed, killed, failed, cut and deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/BbsFixture.h"
#include "support/TempDir.h"
#include "tool/ToolRun.h"

namespace veltar::testing {
namespace {

// Plays nights in a temporary BBS folder, damages or removes files there where a case needs it,
// and compares what the tool then prints and returns. Bbs is that folder: its constructor sets the
// fields and then writes them to disk, so a test starts with two users and no journal. ANN expires
// seven days after 2026-12-22 and gets a notice that night, while BOB is due that very day and is
// extended to 2027-01-21. The folder member must stay ahead of the fixture, whose initializer
// reads its path. Dates count years from 1900, so 126 is 2026.
struct Bbs {
  TempDir dir;
  BbsFixture f{dir.path().string()};
  Bbs() {
    f.settingsLines = {"Sysop Name", "NOTICE.TXT", "", "7", "1"};
    f.areas.front().members = {"ANN", "BOB"};
    f.users = {{"ANN", {126, 12, 29}},   // 7 days on the 22nd
               {"BOB", {126, 12, 22}}};  // due on the 22nd
    f.Write();
  }
  // Returns only the exit code; what the night did is read back from the journal by the tool. The
  // time is the run's simulated clock, which decides the night it records.
  int Run(const std::string& when, std::vector<std::string> arguments = {}) {
    return RunVeltarWith(f.folder(), when, std::move(arguments)).exitCode;
  }
  std::string JournalPath() const { return f.File("VELTAR.JNL"); }
};

// The run killed just before its fifth write: the journal's first lines
// are there, its end is not.
void Killed(Bbs& bbs) {
  // The crash binary gets the number of the write to die at and the night's clock as its own
  // arguments. The signature takes only the Bbs, so the case table below can use the function
  // directly as its nights.
  const ProgramResult killed =
      RunProgram(ProgramRun{VELTAR_CRASH_BINARY,
                            bbs.f.folder(),
                            "",
                            {},
                            30,
                            {"5", "2026-12-22 08:00:00"}});
  // -1 is no code a finished run returns, so this proves that the run was cut off and did not
  // simply fail.
  EXPECT_EQ(killed.exitCode, -1);
}

// The first word after VELTAR and the exit code go together: OK is 0, WARNING 1, CRITICAL 2 and
// UNKNOWN 3.
TEST(JournalToolTest, StatusAnswersAsAMonitoringPlugin) {
  struct Case {
    const char* what;
    // Leaves the folder in the state to be judged; it runs before the status is asked.
    std::function<void(Bbs&)> nights;
    const char* when;  // of the status
    int code;
    // The whole output including its line end, since it is compared for equality.
    std::string line;
  };
  // The clock of the status decides what counts as missed. With the last run on the 20th and the
  // status on the morning of the 24th, the nights of the 21st, 22nd and 23rd are missed, and the
  // 24th is still ahead. BOB, due on the 22nd, was not extended by the run of the 20th and is the
  // one overdue account; ANN has until the 29th.
  const std::vector<Case> cases = {
      {"no run yet", [](Bbs&) {}, "@2026-12-22 12:00:00", 3,
       "VELTAR UNKNOWN - VELTAR.JNL is missing: no run is recorded\n"},
      {"tonight done",
       [](Bbs& b) { EXPECT_EQ(b.Run("@2026-12-22 08:00:00"), 0); },
       "@2026-12-22 12:00:00", 0,
       "VELTAR OK - last night done 2026-12-22, last exit code 0, tonight "
       "done\n"},
      {"tonight ahead",
       [](Bbs& b) { EXPECT_EQ(b.Run("@2026-12-22 08:00:00"), 0); },
       "@2026-12-23 06:00:00", 0,
       "VELTAR OK - last night done 2026-12-22, last exit code 0, tonight "
       "not yet run\n"},
      {"three nights missed",
       [](Bbs& b) { EXPECT_EQ(b.Run("@2026-12-20 08:00:00"), 0); },
       "@2026-12-24 06:00:00", 1,
       "VELTAR WARNING - last night done 2026-12-20, last exit code 0, 3 "
       "nights missed, tonight not yet run, 1 account overdue (veltar-bbs "
       "users --overdue)\n"},
      {"killed", Killed, "@2026-12-22 12:00:00", 1,
       "VELTAR WARNING - no night done yet, the night of 2026-12-22 has "
       "no end recorded, tonight cut short\n"},
      {"failed",
       [](Bbs& b) {
         // A good night first, so that the status has a last night done to name beside the failed
         // one.
         EXPECT_EQ(b.Run("@2026-12-21 08:00:00"), 0);
         // Without the notice text the next run ends with 78, and its night is recorded as failed,
         // not as missed.
         std::filesystem::remove(b.f.File("NOTICE.TXT"));
         EXPECT_EQ(b.Run("@2026-12-22 08:00:00"), 78);
       },
       "@2026-12-22 12:00:00", 2,
       "VELTAR CRITICAL - last night done 2026-12-21, last exit code 78, the "
       "night of 2026-12-22 did not finish, tonight failed (exit 78)\n"},
      {"cut while the end was written",
       [](Bbs& b) {
         EXPECT_EQ(b.Run("@2026-12-22 08:00:00"), 0);
         // Taking five bytes off the end breaks the journal's last line. Although the run returned
         // 0, its night then reads as one without an end, with the same answer as for the killed
         // run.
         std::filesystem::resize_file(
             b.JournalPath(), std::filesystem::file_size(b.JournalPath()) - 5);
       },
       "@2026-12-22 12:00:00", 1,
       "VELTAR WARNING - no night done yet, the night of 2026-12-22 has "
       "no end recorded, tonight cut short\n"},
      {"deleted",
       [](Bbs& b) {
         EXPECT_EQ(b.Run("@2026-12-22 08:00:00"), 0);
         std::filesystem::remove(b.JournalPath());
       },
       "@2026-12-22 12:00:00", 3,
       "VELTAR UNKNOWN - VELTAR.JNL is missing: no run is recorded\n"},
      {"rotated",
       [](Bbs& b) {
         EXPECT_EQ(b.Run("@2026-12-22 08:00:00"), 0);
         // The old journal stays beside the new one under another name, and the status must not
         // take its nights from there.
         std::filesystem::rename(b.JournalPath(), b.JournalPath() + ".1");
         // Opening the stream creates an empty journal, which is reported differently from a
         // missing one: "holds no night" instead of "is missing".
         std::ofstream(b.JournalPath());
       },
       "@2026-12-22 12:00:00", 3,
       "VELTAR UNKNOWN - VELTAR.JNL holds no night: no run is recorded\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case, so no journal carries over from the one before.
    Bbs bbs;
    c.nights(bbs);
    const ProgramResult status = RunTool(bbs.f.folder(), {"status"}, c.when);
    EXPECT_EQ(status.exitCode, c.code);
    EXPECT_EQ(status.output, c.line);
    // Asked at the same clock, the JSON form must give the same verdict both as exit code and in
    // its text.
    const ProgramResult json =
        RunTool(bbs.f.folder(), {"status", "--json"}, c.when);
    EXPECT_EQ(json.exitCode, c.code);
    EXPECT_TRUE(HasLine(json.output, "\"code\": " + std::to_string(c.code)))
        << json.output;
  }
}

// Without a user file to read the status still answers, and says why the
// overdue accounts are not counted: the file and the reason, or the
// configuration that was not found.
TEST(JournalToolTest, StatusSaysWhyOverdueAccountsAreNotCounted) {
  Bbs bbs;
  ASSERT_EQ(bbs.Run("@2026-12-22 08:00:00"), 0);
  std::filesystem::remove(bbs.f.File("USER.SL2"));
  const ProgramResult noUsers =
      RunTool(bbs.f.folder(), {"status"}, "@2026-12-22 12:00:00");
  // Accounts that cannot be counted do not worsen the verdict: the night was done, so it stays 0.
  EXPECT_EQ(noUsers.exitCode, 0);
  EXPECT_EQ(noUsers.output,
            "VELTAR OK - last night done 2026-12-22, last exit code 0, "
            "tonight done, overdue accounts not counted (" +
                bbs.f.File("USER.SL2") + ": file not found (" +
                bbs.f.File("USER.SL2") + "))\n");
  // USER.SL2 is still gone as well, but the missing configuration is the reason given. Only the
  // end of the line is compared, and it holds only while SLBBS is unset for the tool.
  std::filesystem::remove(bbs.f.File("CONFIG.SL2"));
  const ProgramResult noConfig =
      RunTool(bbs.f.folder(), {"status"}, "@2026-12-22 12:00:00");
  EXPECT_TRUE(noConfig.output.ends_with(
      ", overdue accounts not counted (CONFIG.SL2 was not found in the "
      "current folder (SLBBS is not set))\n"))
      << noConfig.output;
}

TEST(JournalToolTest, HistoryTellsEachNightAndFiltersIt) {
  Bbs bbs;
  ASSERT_EQ(bbs.Run("@2026-12-22 08:00:00"), 0);
  // Four days after the first run, the option records the 23rd, 24th and 25th as skipped instead
  // of running them.
  ASSERT_EQ(bbs.Run("@2026-12-26 08:00:00", {"--no-catch-up"}), 0);
  const ProgramResult all = RunTool(bbs.f.folder(), {"history"});
  EXPECT_EQ(all.exitCode, 0);
  // Beginnings of lines, not whole lines: the notice line goes on with a message id that is not
  // fixed here.
  const std::vector<std::string> expected = {
      "2026-12-22  done (exit 0)",
      "  notice to ANN (record 1): expires 2026-12-29, 7 days ahead, message "
      "1 id ",
      "  expiry of BOB (record 2): 2026-12-22 -> 2027-01-21",
      "  report mailed to SYSOP NAME: message 2",
      "2026-12-23  skipped (--no-catch-up)",
      "2026-12-24  skipped (--no-catch-up)",
      "2026-12-25  skipped (--no-catch-up)",
      "2026-12-26  done (exit 0), options --no-catch-up",
  };
  std::istringstream lines(all.output);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  // Must stop the test on a mismatch, because the loop below indexes expected by the position in
  // got. It also catches surplus lines, which comparing beginnings would miss.
  ASSERT_EQ(got.size(), expected.size()) << all.output;
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(got[i].starts_with(expected[i])) << got[i];

  // The name matches whatever its case, and nights with nothing about that user are left out
  // altogether, as is the report line of the 22nd.
  const ProgramResult bob =
      RunTool(bbs.f.folder(), {"history", "--user", "bob"});
  EXPECT_EQ(bob.output,
            "2026-12-22  done (exit 0)\n"
            "  expiry of BOB (record 2): 2026-12-22 -> 2027-01-21\n");
  // The date given is itself included.
  const ProgramResult since =
      RunTool(bbs.f.folder(), {"history", "--since", "2026-12-25"});
  EXPECT_EQ(since.output,
            "2026-12-25  skipped (--no-catch-up)\n"
            "2026-12-26  done (exit 0), options --no-catch-up\n");
  const ProgramResult json =
      RunTool(bbs.f.folder(), {"history", "--user", "ANN", "--json"});
  EXPECT_TRUE(HasLine(json.output, "\"type\": \"notice\"")) << json.output;
  EXPECT_FALSE(HasLine(json.output, "\"user\": \"BOB\"")) << json.output;
  // A date in another form than YYYY-MM-DD is a usage error, not an empty result.
  EXPECT_EQ(RunTool(bbs.f.folder(), {"history", "--since", "12/25"}).exitCode,
            64);
}

// --since reads from the night before that date on, found from the end:
// years of earlier lines (here garbage, each of which would be warned of)
// are never read.
TEST(JournalToolTest, HistorySinceReadsOnlyFromThere) {
  Bbs bbs;
  ASSERT_EQ(bbs.Run("@2026-12-22 08:00:00"), 0);
  ASSERT_EQ(bbs.Run("@2026-12-23 08:00:00"), 0);
  std::string journal;
  {
    // Read and written back in binary, so the real lines keep their exact bytes behind the
    // garbage.
    std::ifstream in(bbs.JournalPath(), std::ios::binary);
    journal.assign(std::istreambuf_iterator<char>(in),
                   std::istreambuf_iterator<char>());
  }
  std::string earlier;
  // Each line is 18 bytes long, which puts the real journal at byte 18000.
  for (int i = 0; i < 1000; ++i) earlier += "{an earlier year}\n";
  std::ofstream(bbs.JournalPath(), std::ios::binary | std::ios::trunc)
      << earlier << journal;
  const ProgramResult since =
      RunTool(bbs.f.folder(), {"history", "--since", "2026-12-23"});
  EXPECT_EQ(since.exitCode, 0);
  EXPECT_EQ(since.output, "2026-12-23  done (exit 0)\n");
  // The actual proof: a single garbage line read would have left a warning here.
  EXPECT_EQ(since.errors, "");
  // The counterpart without --since reads from byte 0, showing that the garbage does get warned of
  // and that it neither hides the real nights nor changes the exit code.
  const ProgramResult all = RunTool(bbs.f.folder(), {"history"});
  EXPECT_EQ(all.exitCode, 0);
  EXPECT_TRUE(all.output.starts_with("2026-12-22  done (exit 0)\n"))
      << all.output;
  EXPECT_TRUE(all.errors.starts_with(
      "veltar-bbs: VELTAR.JNL: the line at byte 0 is cut or garbled; it is "
      "ignored\n"))
      << all.errors;
  // One warning for each garbage line and none for the real ones after them.
  EXPECT_EQ(std::count(all.errors.begin(), all.errors.end(), '\n'), 1000);
}

// A post line's addressees and subject are host texts like the user's
// name: --json shows the characters they stand for.
TEST(JournalToolTest, HistoryJsonShowsAPostsNamesAsCharacters) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  f.settingsLines = {"Sysop Name", "NOTICE.TXT", "", "7", "1"};
  // The hex escape ends at the N, which is no hex digit, so the name is the three bytes 8E 4E 4E.
  f.users = {{"\x8eNN", {126, 12, 29}}};  // code page 437: ÄNN
  f.Write();
  ASSERT_EQ(RunVeltar(f.folder(), "@2026-12-22 08:00:00").exitCode, 0);
  const ProgramResult json = RunTool(f.folder(), {"history", "--json"});
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_TRUE(HasLine(json.output, "\"type\": \"post\"")) << json.output;
  // Byte 8E has to come out as U+00C4; copied unchanged it would not even be valid UTF-8.
  EXPECT_TRUE(HasLine(json.output, "\"to\": \"\u00c4NN\"")) << json.output;
  // No byte written as the replacement character.
  EXPECT_FALSE(HasLine(json.output, "\\ufffd")) << json.output;
}

}  // namespace
}  // namespace veltar::testing
