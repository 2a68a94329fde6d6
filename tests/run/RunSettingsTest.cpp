/*
 * Checks how the lines of VELTAR.CFG become the settings in a run's state, from the two text
 * helpers up to whole files. Each file is put into a simulated DOS, ReadRunSettings reads it
 * through a RunFixture, and the tests look at the settings, the console, the diagnostics and the
 * open handles. Mistakes in single lines only warn, while a file that is empty or cannot be opened
 * ends in a halt, and a failing read in a run error; both arrive as a thrown dos::Stop. Tests that
 * compare console or diagnostics case by case build a new SimDos for each case, so that no text
 * carries over.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "run/RunSettings.h"
#include "simdos/SimDos.h"
#include "support/BbsFixture.h"
#include "support/DiagnosticLines.h"
#include "support/RunFixture.h"

namespace veltar::run {
namespace {

// Text that is not a number as a whole gives 0, the same as a real zero, so the result alone
// cannot tell a mistake from "0". Leading spaces are skipped, but a trailing space or a leading
// tab spoils the number. A sign comes before the $ of a hexadecimal number: "-$1E" is -(1 * 16 +
// 14) = -30.
TEST(RunSettingsTest, ParseNumber) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  // The range is checked on the signed value: 2147483648 is one too many, yet with a minus it is
  // the smallest value allowed. "$10000001E" is 2^32 + 30, so keeping just its low 32 bits would
  // wrongly give 30.
  const Case cases[] = {
      {"30", 30},
      {" 30", 30},
      {"   30", 30},
      {"30 ", 0},
      {"30 days", 0},
      {"-7", -7},
      {"+5", 5},
      {"$1E", 30},
      {"$1e", 30},
      {"-$1E", -30},
      {"", 0},
      {"   ", 0},
      {"+", 0},
      {"-", 0},
      {"$", 0},
      {"-$", 0},
      {"+-5", 0},
      {"\t30", 0},
      {"3 0", 0},
      {"0x1E", 0},
      {"$1G", 0},
      {"1E", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", kMin},
      {"-2147483649", 0},
      {"4294967326", 0},  // would be 30 if reduced to 32 bits
      {"99999999999999999999", 0},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", 0},
      {"-$80000000", kMin},
      {"$10000001E", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseNumber(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(RunSettingsTest, TrimSpaces) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"  john doe  ", "john doe"},
      {"     ", ""},
      {"", ""},
      {"x", "x"},
      {" x", "x"},
      {"x ", "x"},
      {"\tx\t ", "\tx\t"},  // only spaces count
  };
  for (const Case& c : cases) {
    // TrimSpaces changes its argument in place, so each case works on a copy of its literal.
    std::string text = c.text;
    TrimSpaces(text);
    EXPECT_EQ(text, c.expected) << '"' << c.text << '"';
  }
}

// The sample host's configuration loaded, as a run holds it when it comes
// to its settings; what the load returns.
auto LoadSampleConfig(dos::SimDos& dos, testing::RunFixture& run) {
  // Lends only its configuration image, built in memory; Write is not called here, so the folder
  // need not exist.
  testing::BbsFixture bbs("/nowhere");
  dos.PutFile("CONFIG.SL2", bbs.ConfigImage());
  return run.bbs.LoadBbsConfig(bbsdata::Config);
}

// The exit code of the halt that reading the settings ends in (-1: none);
// a halt, never a run error.
int HaltOfReading(testing::RunFixture& run) {
  try {
    ReadRunSettings(run.run);
  } catch (const dos::Stop& stop) {
    // A run error fails the test here, but its exit code is still returned, so the caller's own
    // comparison runs too.
    EXPECT_FALSE(stop.runError) << "a run-error stop, not a halt";
    return stop.exitCode;
  }
  return -1;
}

class ReadRunSettingsTest : public ::testing::Test {
 protected:
  // The reference returned is to the fixture's own state, so a later Read changes what an earlier
  // result shows.
  const RunSettings& Read(std::string_view file) {
    sim.PutFile("VELTAR.CFG", file);
    ReadRunSettings(fixture.run);
    return fixture.run.state.settings;
  }

  // Declared before the fixture, which is built on it: members are constructed in this order and
  // destroyed in reverse.
  dos::SimDos sim;
  testing::RunFixture fixture{sim};
};

TEST_F(ReadRunSettingsTest, FiveLines) {
  // The second line ends in a bare line feed, which ends a line as well as CR LF does. The third
  // keeps its outer spaces, unlike the two names.
  const RunSettings& settings =
      Read("  john sysop  \r\n NOTICE.TXT \n  as read \r\n 30\r\n$1E\r\n");
  EXPECT_EQ(settings.sysopName, "JOHN SYSOP");
  EXPECT_EQ(settings.noticeTextFile, "NOTICE.TXT");
  EXPECT_EQ(settings.ignoredLine, "  as read ");
  EXPECT_EQ(settings.warningDays1, 30);
  EXPECT_EQ(settings.warningDays2, 30);
  EXPECT_EQ(sim.console(), "");
  EXPECT_EQ(sim.openHandleCount(), 0u);
}

TEST_F(ReadRunSettingsTest, MissingLinesReadAsEmpty) {
  struct Case {
    const char* file;
    std::int32_t days1, days2;
  };
  const Case cases[] = {
      {"Sysop\r\nNOTICE.TXT\r\nx\r\n", 0, 0},
      {"Sysop\r\nNOTICE.TXT\r\nx\r\n7", 7, 0},  // no line end at the end
      {"Sysop\r\nNOTICE.TXT\r\nx\r\n7\r\n\x1A"
       "1\r\n",
       7, 0},  // Ctrl-Z
  };
  for (const Case& c : cases) {
    const RunSettings& settings = Read(c.file);
    EXPECT_EQ(settings.sysopName, "SYSOP") << c.file;
    EXPECT_EQ(settings.noticeTextFile, "NOTICE.TXT") << c.file;
    EXPECT_EQ(settings.warningDays1, c.days1) << c.file;
    EXPECT_EQ(settings.warningDays2, c.days2) << c.file;
  }
  EXPECT_EQ(sim.console(), "");
}

// The values stay as the host reads them; what a sysop likely did not mean
// gets one warning each, naming the line and what was taken.
TEST_F(ReadRunSettingsTest, LikelyMistakesAreWarnedAndReadAsEver) {
  struct Case {
    std::string file;
    const char* name;
    const char* notice;
    std::int32_t days1, days2;
    std::vector<std::string> warnings;
  };
  const std::string head = "Sysop\r\nNOTICE.TXT\r\nx\r\n";
  const std::string zero = "; taken as 0 days";
  const std::string mark = "\xEF\xBB\xBF";
  const Case cases[] = {
      {head + "7\r\n$1E\r\n", "SYSOP", "NOTICE.TXT", 7, 30, {}},
      {head + "0\r\n+0\r\n", "SYSOP", "NOTICE.TXT", 0, 0, {}},
      {head + "7 \r\n7 ; a week\r\n",
       "SYSOP",
       "NOTICE.TXT",
       0,
       0,
       {"VELTAR.CFG line 4: \"7 \" is not a number" + zero,
        "VELTAR.CFG line 5: \"7 ; a week\" is not a number" + zero}},
      {head + "\t7\r\n-7\r\n",
       "SYSOP",
       "NOTICE.TXT",
       0,
       -7,
       {"VELTAR.CFG line 4: \"^I7\" is not a number" + zero,
        "VELTAR.CFG line 5: \"-7\" is negative; taken as -7 days"}},
      {head + "\r\n",
       "SYSOP",
       "NOTICE.TXT",
       0,
       0,
       {"VELTAR.CFG line 4: the line is empty" + zero,
        "VELTAR.CFG line 5: the file ends before it" + zero}},
      {"   \r\n  \r\nx\r\n7\r\n1\r\n",
       "",
       "",
       7,
       1,
       {"VELTAR.CFG line 1: the sysop's name is empty; taken as an empty name",
        "VELTAR.CFG line 2: no notice text file is named; taken as an empty "
        "name"}},
      // A byte-order mark at the start is no part of the name; further in
      // it is as any other bytes, shown as the host's characters.
      {mark + "Sysop\r\nNOTICE.TXT\r\nx\r\n7\r\n1\r\n",
       "SYSOP",
       "NOTICE.TXT",
       7,
       1,
       {}},
      {"Sysop\r\n" + mark + "NOTICE.TXT\r\nx\r\n" + mark + "7\r\n1\r\n",
       "SYSOP",
       "\xEF\xBB\xBFNOTICE.TXT",
       0,
       1,
       {"VELTAR.CFG line 4: \"\u2229\u2557\u25107\" is not a number" + zero}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.file));
    dos::SimDos dos;
    dos.SetEnvironment("LANG", "C.UTF-8");
    testing::RunFixture run{dos};
    dos.PutFile("VELTAR.CFG", c.file);
    ReadRunSettings(run.run);
    const RunSettings& settings = run.run.state.settings;
    EXPECT_EQ(settings.sysopName, c.name);
    EXPECT_EQ(settings.noticeTextFile, c.notice);
    EXPECT_EQ(settings.warningDays1, c.days1);
    EXPECT_EQ(settings.warningDays2, c.days2);
    testing::ExpectDiagnosticLines(dos.diagnostics(), c.warnings);
    EXPECT_EQ(dos.console(), "");
  }
}

// A VELTAR.CFG that holds nothing (a run would stop at its first notice
// with a bare run error) is refused up front, naming the file.
TEST_F(ReadRunSettingsTest, EmptyFileHaltsNamingIt) {
  // Three ways to hold nothing: no bytes, a Ctrl-Z before any text, and a byte-order mark alone.
  for (const std::string file : {"",
                                 "\x1A"
                                 "Sysop\r\n",
                                 "\xEF\xBB\xBF"}) {
    SCOPED_TRACE(::testing::PrintToString(file));
    dos::SimDos dos;
    testing::RunFixture run{dos};
    ASSERT_TRUE(LoadSampleConfig(dos, run));
    dos.PutFile("VELTAR.CFG", file);
    EXPECT_EQ(HaltOfReading(run), 78);
    testing::ExpectDiagnosticLines(dos.diagnostics(),
                                   {"VELTAR.CFG (VELTAR.CFG) is empty"});
    EXPECT_EQ(dos.console(), "");
    // Counts the handles left open by loading the configuration too, not just the one for
    // VELTAR.CFG.
    EXPECT_EQ(dos.openHandleCount(), 0u);
  }
}

TEST_F(ReadRunSettingsTest, LongLineKeepsItsFirst80Characters) {
  // Two spaces and 98 letters: the first 80 characters are the spaces and
  // 78 letters; the rest of the line is skipped.
  std::string letters;
  for (int i = 0; i < 98; ++i) letters += static_cast<char>('a' + i % 26);
  const RunSettings& settings =
      Read("  " + letters + "\r\nNOTICE.TXT\r\nx\r\n7\r\n1\r\n");
  // The cut comes before the trim: 80 characters less 2 spaces leave 78 letters. Trimming first
  // would have kept 80.
  std::string expected = letters.substr(0, 78);
  for (char& c : expected) c = static_cast<char>(c - 32);
  EXPECT_EQ(settings.sysopName, expected);
  EXPECT_EQ(settings.noticeTextFile, "NOTICE.TXT");
  EXPECT_EQ(settings.warningDays1, 7);
  EXPECT_EQ(settings.warningDays2, 1);
}

TEST_F(ReadRunSettingsTest, NotOpenedHaltsWithTheFourLines) {
  // Any failure of the open, not only a missing file.
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "refused" : "missing");
    dos::SimDos dos;
    testing::RunFixture run{dos};
    ASSERT_TRUE(LoadSampleConfig(dos, run));
    // Without handles open at this point, the zero count after the halt would prove nothing about
    // closing them.
    ASSERT_GT(dos.openHandleCount(), 0u);
    if (present) {
      dos.PutFile("VELTAR.CFG", "Sysop\r\n");
      dos.FailOpens("VELTAR.CFG", dos::kAccessDenied, 1);
    }
    dos.ClearConsole();
    EXPECT_EQ(HaltOfReading(run), 78);
    EXPECT_EQ(dos.console(),
              "    **** VELTAR.CFG NOT FOUND! **** \n"
              "Please check VELTAR.DOC for further information.\n"
              "\n"
              "Program HALTED!  Veltar has not run!\n");
    // The console says NOT FOUND in both cases; only the diagnostic line gives the actual reason.
    EXPECT_EQ(dos.diagnostics(),
              "veltar: VELTAR.CFG: " +
                  std::string(present ? "access denied" : "file not found") +
                  " (VELTAR.CFG)\n");
    EXPECT_EQ(dos.openHandleCount(), 0u);  // the BBS files were closed
    EXPECT_EQ(run.run.state.settings.sysopName, "");
  }
}

TEST_F(ReadRunSettingsTest, ReadFailureIsARunError) {
  sim.PutFile("VELTAR.CFG", "Sysop\r\nNOTICE.TXT\r\nx\r\n7\r\n1\r\n");
  sim.FailReads(dos::kReadFault, -1);
  // Set only by a stop that carries a run error; a plain halt leaves it at 0. HaltOfReading does
  // not fit here, as it takes a run error for a failure.
  std::uint16_t number = 0;
  try {
    ReadRunSettings(fixture.run);
  } catch (const dos::Stop& stop) {
    if (stop.runError) number = stop.runError->number;
  }
  EXPECT_EQ(number, dos::kReadFault);
  EXPECT_EQ(sim.console(), "");
}

}  // namespace
}  // namespace veltar::run
