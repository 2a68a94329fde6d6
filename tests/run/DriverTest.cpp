// The driver's paths from start-up to exit code, over the simulated DOS.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "bbsdata/RecordImage.h"
#include "dos/SimDos.h"
#include "run/Driver.h"
#include "support/ConfigImage.h"

namespace veltar::run {
namespace {

using bbsdata::PutCounted;
using bbsdata::PutI32;
using bbsdata::PutU16;

std::vector<std::uint8_t> Config(std::int16_t version = 200) {
  return testing::ConfigImage("C:\\BBS\\", 30, version);
}

// A name-tree record file with the given records of `size` bytes.
std::vector<std::uint8_t> TreeFile(
    std::uint16_t size, std::int32_t root,
    std::vector<std::vector<std::uint8_t>> rows) {
  std::vector<std::uint8_t> file(24, 0);
  PutU16(file, 2, size);
  PutI32(file, 4, 24);
  PutI32(file, 12, root);
  for (auto& row : rows) {
    row.resize(size);
    file.insert(file.end(), row.begin(), row.end());
  }
  return file;
}

std::vector<std::uint8_t> User(std::string_view name, std::uint8_t year,
                               std::uint8_t month, std::uint8_t day) {
  std::vector<std::uint8_t> user(256, 0x5A);
  PutI32(user, 1, 0);
  PutI32(user, 5, 0);
  PutCounted(user, 17, 30, name);
  user[215] = year;
  user[216] = month;
  user[217] = day;
  return user;
}

struct DriverTest : ::testing::Test {
  void SetUp() override { dos.SetDateTime({1991, 7, 4}, {8, 0, 0, 0}); }
  void PutBbs(std::vector<std::vector<std::uint8_t>> users) {
    dos.PutFile("CONFIG.SL2", Config());
    dos.PutFile("C:\\BBS\\NODES.SL2", std::vector<std::uint8_t>(256, 0));
    std::int32_t root = users.empty() ? 0 : 1;
    dos.PutFile("C:\\BBS\\USER.SL2", TreeFile(256, root, std::move(users)));
  }
  dos::SimDos dos;
};

TEST_F(DriverTest, EmptyFolderCannotOpenConfig) {
  EXPECT_EQ(RunExpiry(dos, {1}), 0);
  EXPECT_EQ(dos.console(), "Could not open CONFIG File\n");
}

TEST_F(DriverTest, MissingUserFileIsTheSameLine) {
  PutBbs({});
  dos.RemoveFile("C:\\BBS\\USER.SL2");
  dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
  EXPECT_EQ(RunExpiry(dos, {1}), 0);
  EXPECT_EQ(dos.console(), "Could not open CONFIG File\n");
}

TEST_F(DriverTest, MissingSettingsPrintsFourLinesAndClosesEverything) {
  PutBbs({User("ALICE", 91, 7, 4)});
  EXPECT_EQ(RunExpiry(dos, {1}), 0);
  EXPECT_EQ(dos.console(),
            "    **** VELTAR.CFG NOT FOUND! **** \n"
            "Please check VELTAR.DOC for further information.\n"
            "\n"
            "Program HALTED!  Veltar has not run!\n");
  EXPECT_EQ(dos.openHandleCount(), 0u);
  // Nothing of the scan ran: the user is unchanged.
  EXPECT_EQ(dos.FileBytes("C:\\BBS\\USER.SL2")[24 + 217], 4);
}

TEST_F(DriverTest, VersionMismatchExitsWithOne) {
  PutBbs({});
  dos.PutFile("CONFIG.SL2", Config(199));
  EXPECT_EQ(RunExpiry(dos, {1}), 1);
  EXPECT_EQ(dos.console(), "Version mismatch -- Please run CONFIG program\n");
}

TEST_F(DriverTest, NobodyDueChangesNothing) {
  PutBbs({User("ALICE", 91, 9, 1)});
  dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
  auto before = dos.FileBytes("C:\\BBS\\USER.SL2");
  EXPECT_EQ(RunExpiry(dos, {1}), 0);
  EXPECT_EQ(dos.console(), "");
  EXPECT_EQ(dos.FileBytes("C:\\BBS\\USER.SL2"), before);
  EXPECT_FALSE(dos.HasFile("VELTAR.RPT"));
  EXPECT_EQ(dos.openHandleCount(), 0u);
}

TEST_F(DriverTest, MissingNoticeTextIsRunError2AfterTheHooks) {
  PutBbs({User("ALICE", 91, 7, 11)});  // 7 days left
  dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
  dos.PutFile("C:\\BBS\\SUBBOARD.SL2", TreeFile(312, 0, {}));
  EXPECT_EQ(RunExpiry(dos, {1}), 0);  // no MAIL area: the notice is skipped
  EXPECT_EQ(dos.console(), "something is wrong!\n");

  // With a MAIL area the notice text is needed, and missing.
  std::vector<std::uint8_t> area(312, 0);
  PutCounted(area, 17, 8, "MAIL");
  PutCounted(area, 26, 40, "C:\\BBS\\MAIL\\");
  dos.PutFile("C:\\BBS\\SUBBOARD.SL2", TreeFile(312, 1, {area}));
  std::vector<std::uint8_t> hdr(8332, 0);
  PutU16(hdr, 2, 256);
  PutI32(hdr, 4, 8332);
  dos.PutFile("C:\\BBS\\MAIL\\MAIL.HDR", hdr);
  std::vector<std::uint8_t> msg(12, 0);
  PutU16(msg, 2, 256);
  PutI32(msg, 4, 12);
  dos.PutFile("C:\\BBS\\MAIL\\MAIL.MSG", msg);
  dos.PutFile("C:\\BBS\\MAIL\\MAIL.MBR", TreeFile(128, 0, {}));
  dos.ClearConsole();
  EXPECT_EQ(RunExpiry(dos, {1}), 2);
  EXPECT_TRUE(std::regex_match(
      dos.console(),
      std::regex("Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n")))
      << dos.console();
  // The hooks closed USER.SL2 and the area's three files; CONFIG.SL2 and
  // NODES.SL2 have no hook and close with the process.
  EXPECT_EQ(dos.openHandleCount(), 2u);
}

}  // namespace
}  // namespace veltar::run
