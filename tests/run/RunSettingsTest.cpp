#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "run/RunSettings.h"
#include "simdos/SimDos.h"
#include "support/BbsFixture.h"
#include "support/RunFixture.h"

namespace veltar::run {
namespace {

TEST(RunSettingsTest, ParseNumber) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* text;
    std::int32_t expected;
  };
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
    std::string text = c.text;
    TrimSpaces(text);
    EXPECT_EQ(text, c.expected) << '"' << c.text << '"';
  }
}

class ReadRunSettingsTest : public ::testing::Test {
 protected:
  const RunSettings& Read(std::string_view file) {
    sim.PutFile("VELTAR.CFG", file);
    ReadRunSettings(fixture.run);
    return fixture.run.state.settings;
  }

  dos::SimDos sim;
  testing::RunFixture fixture{sim};
};

TEST_F(ReadRunSettingsTest, FiveLines) {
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
  const RunSettings& empty = Read("");
  EXPECT_EQ(empty.sysopName, "");
  EXPECT_EQ(empty.noticeTextFile, "");
  EXPECT_EQ(empty.warningDays1, 0);
  EXPECT_EQ(sim.console(), "");
}

TEST_F(ReadRunSettingsTest, LongLineKeepsItsFirst80Characters) {
  // Two spaces and 98 letters: the first 80 characters are the spaces and
  // 78 letters; the rest of the line is skipped.
  std::string letters;
  for (int i = 0; i < 98; ++i) letters += static_cast<char>('a' + i % 26);
  const RunSettings& settings =
      Read("  " + letters + "\r\nNOTICE.TXT\r\nx\r\n7\r\n1\r\n");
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
    testing::BbsFixture bbs("/nowhere");
    dos.PutFile("CONFIG.SL2", bbs.ConfigImage());
    ASSERT_TRUE(run.bbs.LoadBbsConfig(bbsdata::Config));
    ASSERT_GT(dos.openHandleCount(), 0u);
    if (present) {
      dos.PutFile("VELTAR.CFG", "Sysop\r\n");
      dos.FailOpens("VELTAR.CFG", dos::kAccessDenied, 1);
    }
    dos.ClearConsole();
    int exitCode = -1;
    try {
      ReadRunSettings(run.run);
    } catch (const dos::Halt& halt) {
      exitCode = halt.exitCode;
    }
    EXPECT_EQ(exitCode, 78);
    EXPECT_EQ(dos.console(),
              "    **** VELTAR.CFG NOT FOUND! **** \n"
              "Please check VELTAR.DOC for further information.\n"
              "\n"
              "Program HALTED!  Veltar has not run!\n");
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
  std::uint16_t number = 0;
  try {
    ReadRunSettings(fixture.run);
  } catch (const dos::RunError& error) {
    number = error.number;
  }
  EXPECT_EQ(number, dos::kReadFault);
  EXPECT_EQ(sim.console(), "");
}

}  // namespace
}  // namespace veltar::run
