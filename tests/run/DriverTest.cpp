// The driver's paths from start-up to exit code, over the simulated DOS.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bbsdata/RecordImage.h"
#include "run/Driver.h"
#include "run/RunState.h"
#include "simdos/SimDos.h"
#include "support/ConfigImage.h"
#include "support/MessageBaseReader.h"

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

// The host as every run here finds it on 4 July 1991: CONFIG.SL2 for
// `nodes` nodes, and NODES.SL2 of `nodesBytes` bytes (by default a record
// for each node and one more).
void PutHost(dos::SimDos& dos, int nodes = 1, std::size_t nodesBytes = 0) {
  dos.SetDateTime({1991, 7, 4}, {8, 0, 0, 0});
  std::vector<std::uint8_t> config = Config();
  if (nodes != 1) PutU16(config, 59, static_cast<std::uint16_t>(nodes));
  dos.PutFile("CONFIG.SL2", config);
  if (nodesBytes == 0) nodesBytes = 128 * static_cast<std::size_t>(nodes + 1);
  dos.PutFile("C:\\BBS\\NODES.SL2", std::vector<std::uint8_t>(nodesBytes, 0));
}

// An empty MAIL area in C:\\BBS\\MAIL\\.
void PutMailArea(dos::SimDos& dos) {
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
}

struct DriverTest : ::testing::Test {
  void SetUp() override { dos.SetDateTime({1991, 7, 4}, {8, 0, 0, 0}); }
  void PutBbs(std::vector<std::vector<std::uint8_t>> users) {
    PutHost(dos);
    std::int32_t root = users.empty() ? 0 : 1;
    dos.PutFile("C:\\BBS\\USER.SL2", TreeFile(256, root, std::move(users)));
  }
  dos::SimDos dos;
};

TEST_F(DriverTest, EmptyFolderCannotOpenConfig) {
  EXPECT_EQ(RunExpiry(dos, {1}), 78);
  EXPECT_EQ(dos.console(), "Could not open CONFIG File\n");
  EXPECT_EQ(dos.diagnostics(),
            "veltar: CONFIG.SL2: file not found (CONFIG.SL2)\n");
}

TEST_F(DriverTest, MissingUserFileIsTheSameLine) {
  PutBbs({});
  dos.RemoveFile("C:\\BBS\\USER.SL2");
  dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
  EXPECT_EQ(RunExpiry(dos, {1}), 78);
  EXPECT_EQ(dos.console(), "Could not open CONFIG File\n");
  EXPECT_EQ(dos.diagnostics(),
            "veltar: C:\\BBS\\USER.SL2: file not found (C:\\BBS\\USER.SL2)\n");
}

TEST_F(DriverTest, MissingSettingsPrintsFourLinesAndClosesEverything) {
  PutBbs({User("ALICE", 91, 7, 4)});
  EXPECT_EQ(RunExpiry(dos, {1}), 78);
  EXPECT_EQ(dos.console(),
            "    **** VELTAR.CFG NOT FOUND! **** \n"
            "Please check VELTAR.DOC for further information.\n"
            "\n"
            "Program HALTED!  Veltar has not run!\n");
  EXPECT_EQ(dos.diagnostics(),
            "veltar: VELTAR.CFG: file not found (VELTAR.CFG)\n");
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
  PutMailArea(dos);
  dos.PutFile("NOTICE.TXT", "Soon.\r\n");
  dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
  auto before = dos.FileBytes("C:\\BBS\\USER.SL2");
  EXPECT_EQ(RunExpiry(dos, {1}), 0);
  EXPECT_EQ(dos.console(), "");
  EXPECT_EQ(dos.FileBytes("C:\\BBS\\USER.SL2"), before);
  EXPECT_FALSE(dos.HasFile("VELTAR.RPT"));
  EXPECT_EQ(dos.openHandleCount(), 0u);
}

// Root may not run on a BBS of another user: VELTAR.RPT and whatever else the
// run creates would be root's. Everyone else, a BBS of root's, and a preview
// (which writes nothing) go on.
TEST_F(DriverTest, RootIsRefusedOnABbsOfAnotherUser) {
  struct Case {
    std::optional<std::uint32_t> runAs;
    dos::UserAccount owner;
    bool dryRun;
    int exitCode;
  };
  const Case cases[] = {
      {0, {1000, "bbs"}, false, 77},
      {0, {65534, ""}, false, 77},
      {0, {0, "root"}, false, 0},
      {0, {1000, "bbs"}, true, 0},
      {1000, {1000, "bbs"}, false, 0},
      {1001, {1000, "bbs"}, false, 0},
      {std::nullopt, {1000, "bbs"}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.runAs.value_or(9999)) + " on " +
                 std::to_string(c.owner.id) + (c.dryRun ? " dry" : ""));
    dos::SimDos sim;
    PutHost(sim);
    sim.PutFile("C:\\BBS\\USER.SL2",
                TreeFile(256, 1, {User("ALICE", 91, 7, 4)}));  // expires
    sim.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
    sim.PutFile("NOTICE.TXT", std::string_view("Renew.\r\n"));
    PutMailArea(sim);
    sim.SetEffectiveUserId(c.runAs);
    sim.SetFileOwner("CONFIG.SL2", c.owner);
    const auto before = sim.FileBytes("C:\\BBS\\USER.SL2");
    RunRequest request;
    request.dryRun = c.dryRun;
    EXPECT_EQ(RunExpiry(sim, {1}, request), c.exitCode);
    EXPECT_EQ(sim.openHandleCount(), 0u);
    const bool changed = sim.FileBytes("C:\\BBS\\USER.SL2") != before;
    EXPECT_EQ(changed, !c.dryRun && c.exitCode == 0);
    if (c.exitCode != 77) {
      // A preview names the folders it reads, and only a preview.
      EXPECT_EQ(sim.diagnostics(),
                c.dryRun ? "veltar: Data folder C:\\BBS\\\nveltar: MAIL area "
                           "in C:\\BBS\\MAIL\\\n"
                         : "");
      continue;
    }
    EXPECT_EQ(sim.console(), "");
    const std::string who =
        c.owner.name.empty() ? "the user with id " + std::to_string(c.owner.id)
                             : c.owner.name;
    EXPECT_NE(sim.diagnostics().find("CONFIG.SL2 (CONFIG.SL2) belongs to " +
                                     who + ","),
              std::string::npos)
        << sim.diagnostics();
    const bool named = sim.diagnostics().find("(runuser -u bbs -- veltar)") !=
                       std::string::npos;
    EXPECT_EQ(named, !c.owner.name.empty()) << sim.diagnostics();
  }
}

// Root writes only where root alone may change things: a file the run
// writes, or its folder, that belongs to another user or that a group or
// everyone may write stops the run before it writes anything (77), naming
// the place and how to run instead. Not root, not a system of owners, or a
// preview: the run goes on.
TEST_F(DriverTest, RootIsRefusedWhereAnotherUserMayWrite) {
  struct Case {
    const char* place;
    dos::FileWriters writers;
    std::optional<std::uint32_t> runAs;
    bool dryRun;
    std::string line;  // "" for a run that goes on
  };
  const dos::UserAccount bbs{1000, "bbs"};
  const dos::UserAccount root{0, "root"};
  const std::vector<Case> cases = {
      {"C:\\BBS\\",
       {"C:\\BBS\\", bbs, "bbs", false, false},
       0,
       false,
       "not run as root: C:\\BBS\\ (the folder of C:\\BBS\\NODES.SL2) "
       "belongs to bbs, who could put a link or a file there for root to "
       "write through; run veltar as that user (runuser -u bbs -- veltar)"},
      {"C:\\BBS\\MAIL\\",
       {"C:\\BBS\\MAIL\\", root, "bbs", true, false},
       0,
       false,
       "not run as root: C:\\BBS\\MAIL\\ (the folder of "
       "C:\\BBS\\MAIL\\MAIL.HDR) can be written by the group bbs, who "
       "could put a link or a file there for root to write through; make it "
       "root's alone (chmod g-w C:\\BBS\\MAIL\\) or run veltar as a "
       "user of the group bbs"},
      {".",
       {"/srv/bbs", root, "root", true, true},
       0,
       false,
       "not run as root: /srv/bbs (the folder of VELTAR.RPT) can be written "
       "by the group root and everyone, who could put a link or a file there "
       "for root to write through; make it root's alone (chmod go-w "
       "/srv/bbs)"},
      {"C:\\BBS\\MAIL\\MAIL.MSG",
       {"", {65534, ""}, "nogroup", false, false},
       0,
       false,
       "not run as root: C:\\BBS\\MAIL\\MAIL.MSG belongs to the user "
       "with id 65534, who could put a link or a file there for root to "
       "write through; run veltar as that user"},
      {"C:\\BBS\\", {"", bbs, "bbs", true, true}, 1000, false, ""},
      {"C:\\BBS\\", {"", bbs, "bbs", true, true}, std::nullopt, false, ""},
      {"C:\\BBS\\", {"", bbs, "bbs", true, true}, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.place) + " as " +
                 std::to_string(c.runAs.value_or(9999)) +
                 (c.dryRun ? " dry" : ""));
    dos::SimDos sim;
    PutHost(sim);
    sim.PutFile("C:\\BBS\\USER.SL2",
                TreeFile(256, 1, {User("ALICE", 91, 7, 4)}));  // expires
    sim.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
    sim.PutFile("NOTICE.TXT", std::string_view("Renew.\r\n"));
    PutMailArea(sim);
    sim.SetEffectiveUserId(c.runAs);
    sim.SetWriters(c.place, c.writers);
    const auto before = sim.FileBytes("C:\\BBS\\USER.SL2");
    RunRequest request;
    request.dryRun = c.dryRun;
    const int exitCode = RunExpiry(sim, {1}, request);
    EXPECT_EQ(sim.openHandleCount(), 0u);
    if (c.line.empty()) {
      EXPECT_EQ(exitCode, 0) << sim.diagnostics();
      EXPECT_EQ(sim.diagnostics().find("not run as root"), std::string::npos)
          << sim.diagnostics();
      continue;
    }
    EXPECT_EQ(exitCode, 77);
    EXPECT_EQ(sim.diagnostics(), "veltar: " + c.line + "\n");
    EXPECT_EQ(sim.console(), "");
    EXPECT_EQ(sim.FileBytes("C:\\BBS\\USER.SL2"), before);
    EXPECT_FALSE(sim.HasFile("VELTAR.JNL"));
    EXPECT_FALSE(sim.HasFile("VELTAR.RPT.NEW"));
  }
}

// An empty notice-file line is warned of as VELTAR.CFG is read, and fails the
// check before the first change: the expiry due tonight waits too.
TEST_F(DriverTest, EmptyNoticeFileLineStopsTheRunBeforeAnyChange) {
  PutBbs({User("ALICE", 91, 7, 11), User("BOB", 91, 7, 4)});  // 7 days, due
  PutMailArea(dos);
  dos.PutFile("VELTAR.CFG", "SYSOP\r\n   \r\n\r\n7\r\n1\r\n");
  const auto users = dos.FileBytes("C:\\BBS\\USER.SL2");
  EXPECT_EQ(RunExpiry(dos, {1}), kNotStartedExit);
  EXPECT_EQ(dos.FileBytes("C:\\BBS\\USER.SL2"), users);
  EXPECT_FALSE(dos.HasFile("VELTAR.RPT"));
  const std::string& said = dos.diagnostics();
  const std::size_t warned =
      said.find("VELTAR.CFG line 2: no notice text file is named; taken as");
  const std::size_t failed =
      said.find("VELTAR.CFG line 2: no notice text file is named, so no");
  EXPECT_NE(warned, std::string::npos) << said;
  EXPECT_NE(failed, std::string::npos) << said;
  EXPECT_LT(warned, failed) << said;
}

// Warnings and expiries never part: an area or notice text the notices
// would need stops the night before its first change.
TEST_F(DriverTest, MissingNoticeTextOrAreaStopsTheRunBeforeAnyChange) {
  PutBbs({User("ALICE", 91, 7, 11), User("BOB", 91, 7, 4)});  // 7 days, due
  dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
  dos.PutFile("C:\\BBS\\SUBBOARD.SL2", TreeFile(312, 0, {}));
  const auto users = dos.FileBytes("C:\\BBS\\USER.SL2");
  EXPECT_EQ(RunExpiry(dos, {1}), kNotStartedExit);  // no MAIL area
  EXPECT_EQ(dos.console(), "");
  EXPECT_NE(dos.diagnostics().find("SUBBOARD.SL2: no area MAIL"),
            std::string::npos)
      << dos.diagnostics();

  // With a MAIL area the notice text is needed, and missing.
  PutMailArea(dos);
  EXPECT_EQ(RunExpiry(dos, {1}), kNotStartedExit);
  EXPECT_EQ(dos.console(), "");
  EXPECT_NE(dos.diagnostics().find("NOTICE.TXT: the notice text cannot be "
                                   "read: file not found"),
            std::string::npos)
      << dos.diagnostics();
  EXPECT_EQ(dos.FileBytes("C:\\BBS\\USER.SL2"), users);  // BOB not expired
  EXPECT_FALSE(dos.HasFile("VELTAR.RPT"));
  // USER.SL2 closed itself and the check closed what it opened; CONFIG.SL2
  // and NODES.SL2 close with the process (two runs, two of each).
  EXPECT_EQ(dos.openHandleCount(), 4u);
}

// Where locks are mandatory a node holding MAIL.HDR's header refuses the
// check's read of it before the first change: the check waits and reads
// again, as every read of the run does, instead of refusing the night.
class NodeHoldsTheHeaderAWhile : public dos::SimDos {
 public:
  dos::DosError Read(dos::Handle handle, std::uint32_t position, void* buffer,
                     std::uint32_t count, std::uint32_t* transferred) override {
    const dos::DosError code =
        SimDos::Read(handle, position, buffer, count, transferred);
    if (code == dos::kLockViolation && ++refusals == 3) {
      ReleaseExternalLock("C:\\BBS\\MAIL\\MAIL.HDR");
    }
    return code;
  }
  int refusals = 0;
};

TEST(DriverMendTest, CheckBeforeTheFirstChangeWaitsForANodesHold) {
  NodeHoldsTheHeaderAWhile dos;
  PutHost(dos);
  dos.PutFile("C:\\BBS\\USER.SL2",
              TreeFile(256, 1, {User("ALICE", 91, 7, 11)}));  // due
  PutMailArea(dos);
  dos.PutFile("NOTICE.TXT", "Soon.\r\n");
  dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
  dos.HoldExternalLock("C:\\BBS\\MAIL\\MAIL.HDR", 0, 12);
  EXPECT_EQ(RunExpiry(dos, {1}), 0) << dos.diagnostics();
  EXPECT_EQ(dos.refusals, 3);
  EXPECT_EQ(dos.diagnostics().find("does not fit"), std::string::npos)
      << dos.diagnostics();
  EXPECT_TRUE(dos.HasFile("VELTAR.RPT"));
}

// The open of MAIL.MBR for the first notice: the check before the walk
// opens it first, then the check of MAIL's structure, then the journal
// (which holds no night yet) looks into MAIL for the notice, then the
// notice's own open.
constexpr int kFirstNoticesMbrOpen = 4;

bool IsMailMbr(std::string_view path) { return path.ends_with("MAIL.MBR"); }

// Another node takes the MAIL area's lock (kHdr, by default) once the area
// is open for the first notice (as the open gives back the member file's
// header lock), before the post asks for the area's locks, and keeps it
// until the run has given up on it.
class NodeTakesTheAreaLock : public dos::SimDos {
 public:
  explicit NodeTakesTheAreaLock(std::string held = kHdr)
      : held_(std::move(held)) {}
  dos::DosError Open(std::string_view path, dos::OpenMode mode,
                     dos::Handle* handle) override {
    if (IsMailMbr(path)) ++mbrOpens_;
    return SimDos::Open(path, mode, handle);
  }
  dos::DosError UnlockRegion(dos::Handle handle, std::uint32_t offset,
                             std::uint32_t length) override {
    const dos::DosError code = SimDos::UnlockRegion(handle, offset, length);
    if (mbrOpens_ == kFirstNoticesMbrOpen && !taken_) {
      taken_ = true;
      HoldExternalLock(held_, 0, 12);
    }
    return code;
  }
  void ConsoleWrite(std::string_view text) override {
    if (text.starts_with("LOCK Error")) ReleaseExternalLock(held_);
    SimDos::ConsoleWrite(text);
  }
  static constexpr const char* kHdr = "C:\\BBS\\MAIL\\MAIL.HDR";

 private:
  std::string held_;
  int mbrOpens_ = 0;
  bool taken_ = false;
};

// The area's lock or the member file's, taken between the area's open and
// the post: nothing of the notice is written, so none sits off its
// recipient's chain.
TEST(DriverMendTest, NoticeNotPostedGetsNoReportLine) {
  for (const std::string held :
       {NodeTakesTheAreaLock::kHdr, "C:\\BBS\\MAIL\\MAIL.MBR"}) {
    SCOPED_TRACE(held);
    NodeTakesTheAreaLock dos(held);
    PutHost(dos, 2);  // two nodes: the run locks
    dos.PutFile("C:\\BBS\\USER.SL2",
                TreeFile(256, 1, {User("ALICE", 91, 7, 11)}));  // 7 days
    dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
    dos.PutFile("NOTICE.TXT", "Soon.\r\n");
    PutMailArea(dos);
    // An earlier run's report, which must not be mailed again.
    dos.PutFile("VELTAR.RPT", "\\LB\r\nOLD USER  7-01-91\r\n");
    const auto hdr = dos.FileBytes(NodeTakesTheAreaLock::kHdr);

    // Not posted: named, and the night is one done in part.
    EXPECT_EQ(RunExpiry(dos, {1}), kPartialExit);
    EXPECT_EQ(dos.console(), "LOCK Error 33 on file " + held + "\n");
    EXPECT_NE(dos.diagnostics().find("notice to ALICE not posted: " + held +
                                     ": its lock was refused\n"),
              std::string::npos)
        << dos.diagnostics();
    const auto bytes = dos.FileBytes("VELTAR.RPT");
    const std::string report(bytes.begin(), bytes.end());
    EXPECT_EQ(report, "\\LB\r\nOLD USER  7-01-91\r\n");
    EXPECT_EQ(dos.FileBytes(NodeTakesTheAreaLock::kHdr), hdr);  // no mail
  }
}

// The notice text goes missing once it has been opened: a second open of it
// finds no file.
class NoticeTextGoes : public dos::SimDos {
 public:
  dos::DosError Open(std::string_view path, dos::OpenMode mode,
                     dos::Handle* handle) override {
    const dos::DosError code = SimDos::Open(path, mode, handle);
    if (path == "NOTICE.TXT") RemoveFile(path);  // the open handle reads on
    return code;
  }
};

// The notice text is read once, by the check before the walk: one that goes
// missing afterwards costs no notice, in the run or its preview, and every
// notice carries the text as it was read.
TEST(DriverMendTest, NoticeTextGoneMidRunLosesNoNotice) {
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "preview" : "run");
    NoticeTextGoes dos;
    PutHost(dos);
    auto bob = User("BOB", 91, 7, 4);  // due today
    PutI32(bob, 1, 0);
    auto alice = User("ALICE", 91, 7, 11);  // 7 days
    PutI32(alice, 5, 2);                    // BOB right of ALICE
    dos.PutFile("C:\\BBS\\USER.SL2", TreeFile(256, 1, {alice, bob}));
    dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
    dos.PutFile("NOTICE.TXT", "Soon.\r\n");
    PutMailArea(dos);
    const auto hdr = dos.FileBytes(NodeTakesTheAreaLock::kHdr);
    const auto users = dos.FileBytes("C:\\BBS\\USER.SL2");

    RunRequest request;
    request.dryRun = dryRun;
    EXPECT_EQ(RunExpiry(dos, {1}, request), 0) << dos.diagnostics();
    EXPECT_FALSE(dos.HasFile("NOTICE.TXT"));
    EXPECT_EQ(dos.diagnostics().find("not posted"), std::string::npos)
        << dos.diagnostics();
    if (dryRun) {
      EXPECT_EQ(dos.FileBytes(NodeTakesTheAreaLock::kHdr), hdr);  // no mail
      EXPECT_EQ(dos.FileBytes("C:\\BBS\\USER.SL2"), users);
      EXPECT_NE(dos.console().find("Notice: ALICE"), std::string::npos);
      EXPECT_NE(dos.console().find("Dry run for 1991-07-04: 1 notice, 1 "
                                   "expiry; nothing was written\n"),
                std::string::npos)
          << dos.console();
    } else {
      const testing::MessageBaseReader mail(
          dos.FileBytes("C:\\BBS\\MAIL\\MAIL.HDR"),
          dos.FileBytes("C:\\BBS\\MAIL\\MAIL.MSG"),
          dos.FileBytes("C:\\BBS\\MAIL\\MAIL.MBR"));
      ASSERT_EQ(mail.headers.size(), 2u);  // the notice and the report
      EXPECT_EQ(mail.headers[0].toName, "ALICE");
      EXPECT_EQ(mail.headers[0].lines,
                (std::vector<std::string>{"Soon.", " "}));
      // BOB's expiry went ahead: a new expiration date.
      EXPECT_NE(dos.FileBytes("C:\\BBS\\USER.SL2")[24 + 256 + 217], 4);
    }
  }
}

// The MAIL area does not open for the first notice: DOS has no handle left
// for its member file.
class NoHandleForTheFirstNotice : public dos::SimDos {
 public:
  dos::DosError Open(std::string_view path, dos::OpenMode mode,
                     dos::Handle* handle) override {
    if (IsMailMbr(path) && ++mbrOpens_ == kFirstNoticesMbrOpen) {
      *handle = dos::kNoHandle;
      return dos::kTooManyOpenFiles;
    }
    return SimDos::Open(path, mode, handle);
  }

 private:
  int mbrOpens_ = 0;
};

// The next run of a night done in part finishes it from the journal: the
// notice that did not go in is posted, the one that did is not posted
// again, and the report names both. The first run's closing note gives the
// cause.
TEST(DriverMendTest, TheNextRunFinishesANightDoneInPart) {
  NoHandleForTheFirstNotice dos;
  PutHost(dos);
  auto alice = User("ALICE", 91, 7, 11);  // 7 days
  PutI32(alice, 5, 2);                    // CAROL right of ALICE
  dos.PutFile("C:\\BBS\\USER.SL2",
              TreeFile(256, 1, {alice, User("CAROL", 91, 7, 5)}));  // 1 day
  dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
  dos.PutFile("NOTICE.TXT", "Soon.\r\n");
  PutMailArea(dos);
  const auto area = [&] {
    return testing::MessageBaseReader(dos.FileBytes("C:\\BBS\\MAIL\\MAIL.HDR"),
                                      dos.FileBytes("C:\\BBS\\MAIL\\MAIL.MSG"),
                                      dos.FileBytes("C:\\BBS\\MAIL\\MAIL.MBR"));
  };
  const auto mailTo = [&](const std::string& name) {
    int count = 0;
    for (const auto& h : area().headers) count += h.toName == name ? 1 : 0;
    return count;
  };
  ASSERT_EQ(RunExpiry(dos, {1}), kPartialExit);
  EXPECT_EQ(mailTo("ALICE"), 0);
  EXPECT_EQ(mailTo("CAROL"), 1);
  dos.EndConsole();  // the note waits for the open "Saving." line
  EXPECT_NE(dos.diagnostics().find(
                "1 message not posted (named above): C:\\BBS\\MAIL\\MAIL.MBR: "
                "too many open files (1). None was left half-linked"),
            std::string::npos)
      << dos.diagnostics();

  dos.ClearConsole();
  EXPECT_EQ(RunExpiry(dos, {2}), 0);
  EXPECT_EQ(mailTo("ALICE"), 1);
  EXPECT_EQ(mailTo("CAROL"), 1);
  const testing::MessageBaseReader after = area();
  EXPECT_EQ(after.Check(), std::vector<std::string>{});
  const testing::ReadHeader* report = nullptr;
  for (const auto& h : after.headers)
    if (h.toName == "SYSOP") report = &h;
  ASSERT_NE(report, nullptr);
  const std::vector<std::string> named(report->lines.end() - 3,
                                       report->lines.end() - 1);
  EXPECT_EQ(named,
            (std::vector<std::string>{"CAROL  7-05-91", "ALICE  7-11-91"}));
  // Done now: a third run changes nothing.
  const auto hdr = dos.FileBytes("C:\\BBS\\MAIL\\MAIL.HDR");
  EXPECT_EQ(RunExpiry(dos, {3}), 0);
  EXPECT_EQ(dos.FileBytes("C:\\BBS\\MAIL\\MAIL.HDR"), hdr);
}

// `count` users, USER 01 on, each 7 days before expiration: one chain of
// right children from record 1, in name order.
std::vector<std::vector<std::uint8_t>> DueUsers(int count) {
  std::vector<std::vector<std::uint8_t>> users;
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "USER %02d", i);
    auto user = User(name, 91, 7, 11);
    PutI32(user, 5, i < count ? i + 1 : 0);
    users.push_back(user);
  }
  return users;
}

// A node takes MAIL.HDR's lock once the check before the walk has read the
// area (which reads without the locks), as the run first opens MAIL after
// it, and holds it until released.
class MailHeldAfterTheCheck : public dos::SimDos {
 public:
  dos::DosError Open(std::string_view path, dos::OpenMode mode,
                     dos::Handle* handle) override {
    if (path.ends_with("MAIL.HDR") && ++hdrOpens_ == 2) {
      HoldExternalLock(kHdr, 0, 12);
    }
    return SimDos::Open(path, mode, handle);
  }
  static constexpr const char* kHdr = "C:\\BBS\\MAIL\\MAIL.HDR";

 private:
  int hdrOpens_ = 0;
};

// A node holds MAIL.HDR past every retry on a two-node BBS with `users` due:
// the lock calls the night makes, its exit code and what it said.
struct HeldMailNight {
  int lockCalls = 0;
  int exitCode = 0;
  std::string diagnostics;
};
HeldMailNight RunWithMailHeld(dos::SimDos& dos, int users) {
  PutHost(dos, 2);  // two nodes: the run locks
  dos.PutFile("C:\\BBS\\USER.SL2", TreeFile(256, 1, DueUsers(users)));
  dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
  dos.PutFile("NOTICE.TXT", "Soon.\r\n");
  PutMailArea(dos);
  const int before = dos.lockCalls();
  HeldMailNight night;
  night.exitCode = RunExpiry(dos, {1});
  dos.EndConsole();
  night.lockCalls = dos.lockCalls() - before;
  night.diagnostics = dos.diagnostics();
  return night;
}

// Once a lock of MAIL is refused for good the night posts nothing more into
// MAIL: fifty due users cost no more lock waits than one does (a refusal is
// 46 attempts, 9 ticks apart), each is named as not posted, and the next run
// posts every notice once and the report.
TEST(DriverMendTest, AMailLockHeldForGoodCostsOneWaitNotOnePerUser) {
  MailHeldAfterTheCheck one;
  const HeldMailNight single = RunWithMailHeld(one, 1);
  EXPECT_EQ(single.exitCode, kPartialExit) << single.diagnostics;
  ASSERT_GT(single.lockCalls, 0);

  MailHeldAfterTheCheck dos;
  const HeldMailNight night = RunWithMailHeld(dos, 50);
  EXPECT_EQ(night.exitCode, kPartialExit) << night.diagnostics;
  EXPECT_LE(night.lockCalls, 2 * single.lockCalls) << night.diagnostics;
  for (int i = 1; i <= 50; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "USER %02d", i);
    EXPECT_NE(night.diagnostics.find("notice to " + std::string(name) +
                                     " not posted: C:\\BBS\\MAIL\\MAIL.HDR: "
                                     "its header lock was refused"),
              std::string::npos)
        << name << "\n"
        << night.diagnostics;
  }
  EXPECT_NE(night.diagnostics.find(
                "50 messages not posted (named above): "
                "C:\\BBS\\MAIL\\MAIL.HDR: its header lock was refused (50). "),
            std::string::npos)
      << night.diagnostics;
  const auto hdr = dos.FileBytes("C:\\BBS\\MAIL\\MAIL.HDR");
  EXPECT_EQ(
      testing::MessageBaseReader(hdr, dos.FileBytes("C:\\BBS\\MAIL\\MAIL.MSG"),
                                 dos.FileBytes("C:\\BBS\\MAIL\\MAIL.MBR"))
          .headers.size(),
      0u);

  // The node lets go; the next run of the night posts what is left.
  dos.ReleaseExternalLock("C:\\BBS\\MAIL\\MAIL.HDR");
  dos.ClearConsole();
  EXPECT_EQ(RunExpiry(dos, {2}), 0) << dos.diagnostics();
  const testing::MessageBaseReader mail(
      dos.FileBytes("C:\\BBS\\MAIL\\MAIL.HDR"),
      dos.FileBytes("C:\\BBS\\MAIL\\MAIL.MSG"),
      dos.FileBytes("C:\\BBS\\MAIL\\MAIL.MBR"));
  EXPECT_EQ(mail.Check(), std::vector<std::string>{});
  std::map<std::string, int> to;
  for (const auto& h : mail.headers) ++to[h.toName];
  EXPECT_EQ(to.size(), 51u);  // every user and the sysop
  for (const auto& [name, count] : to) EXPECT_EQ(count, 1) << name;
  EXPECT_EQ(to["SYSOP"], 1);
}

// Counts what the run does with the notice text: its opens and its reads.
class CountsNoticeReads : public dos::SimDos {
 public:
  dos::DosError Open(std::string_view path, dos::OpenMode mode,
                     dos::Handle* handle) override {
    const dos::DosError code = SimDos::Open(path, mode, handle);
    if (path == "NOTICE.TXT" && code == dos::kOk) {
      ++opens;
      text_ = *handle;
    }
    return code;
  }
  dos::DosError Read(dos::Handle handle, std::uint32_t position, void* buffer,
                     std::uint32_t count, std::uint32_t* got) override {
    if (handle == text_) ++reads;
    return SimDos::Read(handle, position, buffer, count, got);
  }
  dos::DosError Close(dos::Handle handle) override {
    if (handle == text_) text_ = dos::kNoHandle;
    return SimDos::Close(handle);
  }
  int opens = 0;
  int reads = 0;

 private:
  dos::Handle text_ = dos::kNoHandle;
};

void PutNight(dos::SimDos& dos, int dueUsers, std::string_view text) {
  PutHost(dos);
  dos.PutFile("C:\\BBS\\USER.SL2", TreeFile(256, 1, DueUsers(dueUsers)));
  dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
  dos.PutFile("NOTICE.TXT", text);
  PutMailArea(dos);
}

// A night of many notices reads the notice text once, and every notice
// carries the lines the host would take from it: a line of 5000 characters
// keeps its first 76 and the next line follows.
TEST(DriverNoticeTextTest, ANightReadsTheNoticeTextOnce) {
  CountsNoticeReads dos;
  const std::string text =
      "Your account runs out.\r\n" + std::string(5000, 'x') + "\r\nRenew.\r\n";
  PutNight(dos, 30, text);
  EXPECT_EQ(RunExpiry(dos, {1}), 0) << dos.diagnostics();
  EXPECT_EQ(dos.opens, 1);
  EXPECT_LE(dos.reads, 3);  // two chunks and the empty read at the end
  const testing::MessageBaseReader mail(
      dos.FileBytes("C:\\BBS\\MAIL\\MAIL.HDR"),
      dos.FileBytes("C:\\BBS\\MAIL\\MAIL.MSG"),
      dos.FileBytes("C:\\BBS\\MAIL\\MAIL.MBR"));
  ASSERT_EQ(mail.headers.size(), 31u);
  for (const auto& h : mail.headers) {
    if (h.toName == "SYSOP") continue;
    EXPECT_EQ(h.lines,
              (std::vector<std::string>{"Your account runs out.",
                                        std::string(76, 'x'), "Renew.", " "}))
        << h.toName;
  }
}

// A text whose line runs on without a line end is read no further than
// 64 KiB of that line, once: the night does not start (the host would read
// on to the line's end, however far), in the run and its preview, and a
// line of exactly 64 KiB is still a line.
TEST(DriverNoticeTextTest, ALineWithoutAnEndIsReadNoFurtherThanItsBound) {
  struct Case {
    std::string text;
    int exitCode;
  };
  const Case cases[] = {
      {"Renew.\r\n" + std::string(4 << 20, 'x'), kNotStartedExit},
      {std::string(64 * 1024, 'x') + "\r\nRenew.\r\n", 0},
      {std::string(64 * 1024 + 1, 'x') + "\r\nRenew.\r\n", kNotStartedExit},
  };
  for (const Case& c : cases) {
    for (const bool dryRun : {false, true}) {
      SCOPED_TRACE(std::to_string(c.text.size()) + (dryRun ? " preview" : ""));
      CountsNoticeReads dos;
      PutNight(dos, 3, c.text);
      const auto users = dos.FileBytes("C:\\BBS\\USER.SL2");
      RunRequest request;
      request.dryRun = dryRun;
      EXPECT_EQ(RunExpiry(dos, {1}, request), c.exitCode) << dos.diagnostics();
      EXPECT_EQ(dos.opens, 1);
      EXPECT_LE(dos.reads, 64 / 4 + 2);
      if (c.exitCode == 0) continue;
      EXPECT_NE(dos.diagnostics().find(
                    "NOTICE.TXT: line " +
                    std::string(c.text.starts_with("Renew") ? "2" : "1") +
                    " of the notice text runs on past 65536 bytes without a "
                    "line end"),
                std::string::npos)
          << dos.diagnostics();
      EXPECT_EQ(dos.FileBytes("C:\\BBS\\USER.SL2"), users);
      EXPECT_FALSE(dos.HasFile("VELTAR.RPT"));
    }
  }
}

// MAIL.HDR's data start is flipped past its end once the area is open for
// the first notice: the report mail then finds a file that does not fit the
// host's layout, and writes nothing into it.
class DataStartFlips : public dos::SimDos {
 public:
  dos::DosError Open(std::string_view path, dos::OpenMode mode,
                     dos::Handle* handle) override {
    const dos::DosError code = SimDos::Open(path, mode, handle);
    if (IsMailMbr(path) && ++mbrOpens_ == kFirstNoticesMbrOpen) {
      std::vector<std::uint8_t> hdr = FileBytes(kHdr);
      PutI32(hdr, 4, 67117196);
      PutFile(kHdr, hdr);
    }
    return code;
  }
  static constexpr const char* kHdr = "C:\\BBS\\MAIL\\MAIL.HDR";

 private:
  int mbrOpens_ = 0;
};

TEST(DriverMendTest, AFileThatNoLongerFitsIsNotWritten) {
  DataStartFlips dos;
  PutHost(dos);
  dos.PutFile("C:\\BBS\\USER.SL2",
              TreeFile(256, 1, {User("ALICE", 91, 7, 11)}));  // 7 days
  dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
  dos.PutFile("NOTICE.TXT", "Soon.\r\n");
  PutMailArea(dos);

  EXPECT_EQ(RunExpiry(dos, {1}), kPartialExit);
  // The line waits for the notice's "Saving." line, which the end closes.
  dos.EndConsole();
  EXPECT_NE(dos.diagnostics().find(
                "report mail to SYSOP not posted: C:\\BBS\\MAIL\\MAIL.HDR: "
                "damaged header: data start 67117196 lies past the end of "
                "the file"),
            std::string::npos)
      << dos.diagnostics();
  // The notice's growth of 16 records and nothing more: the file did not
  // grow to the flipped data start.
  EXPECT_EQ(dos.FileBytes(DataStartFlips::kHdr).size(), 8332u + 16u * 256u);
}

// A BBS folder the run may only read but for the files it writes: the
// configuration, the node file that needs no padding, the area list and the
// notice text are opened read-only, so the night goes on there.
class ReadOnlyBbsFolder : public dos::SimDos {
 public:
  dos::DosError Open(std::string_view path, dos::OpenMode mode,
                     dos::Handle* handle) override {
    for (std::string_view name :
         {"CONFIG.SL2", "NODES.SL2", "SUBBOARD.SL2", "NOTICE.TXT"}) {
      if (path.ends_with(name) && mode != dos::OpenMode::ReadOnly) {
        *handle = dos::kNoHandle;
        return dos::kAccessDenied;
      }
    }
    return SimDos::Open(path, mode, handle);
  }
};

TEST(DriverMendTest, FilesTheRunOnlyReadsOpenReadOnly) {
  struct Case {
    std::size_t nodesBytes;  // three records for two nodes need no padding
    int exitCode;
    std::string console;
  };
  for (const Case& c :
       {Case{384, 0, "Saving.Saving."},
        Case{256, 2, "WRITE Error 5 on file C:\\BBS\\NODES.SL2\n"}}) {
    SCOPED_TRACE(c.nodesBytes);
    ReadOnlyBbsFolder dos;
    PutHost(dos, 2, c.nodesBytes);  // two nodes: the run locks
    dos.PutFile("C:\\BBS\\USER.SL2",
                TreeFile(256, 1, {User("ALICE", 91, 7, 11)}));  // 7 days
    dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
    dos.PutFile("NOTICE.TXT", "Soon.\r\n");
    PutMailArea(dos);
    EXPECT_EQ(RunExpiry(dos, {1}), c.exitCode);
    EXPECT_EQ(dos.console(), c.console);
  }
}

// Files the system says this process could not write: the preview runs
// the run over a view of them, whose opens for writing ask the system, and
// meets the run's own stop, with its lines, before any user.
class UnwritableFile : public dos::SimDos {
 public:
  explicit UnwritableFile(std::string name) : name_(std::move(name)) {}
  dos::DosError CanWrite(std::string_view path) override {
    return path.ends_with(name_) ? dos::kAccessDenied : SimDos::CanWrite(path);
  }

 private:
  std::string name_;
};

TEST(DriverPreviewTest, AsksWhetherTheRunCouldWrite) {
  struct Case {
    const char* name;
    const char* console;  // the run's own line, when it has one
    std::string line;
  };
  for (const Case& c : {
           Case{"USER.SL2", "Could not open CONFIG File\n",
                "C:\\BBS\\USER.SL2: access denied"},
           Case{"MAIL.HDR", "", "C:\\BBS\\MAIL\\MAIL.HDR: access denied"},
           Case{"MAIL.MSG", "", "C:\\BBS\\MAIL\\MAIL.MSG: access denied"},
           Case{"MAIL.MBR", "", "C:\\BBS\\MAIL\\MAIL.MBR: access denied"},
           Case{"VELTAR.RPT", "",
                "VELTAR.RPT: cannot be written: access denied"},
       }) {
    SCOPED_TRACE(c.name);
    UnwritableFile dos(c.name);
    PutHost(dos);
    dos.PutFile("C:\\BBS\\USER.SL2",
                TreeFile(256, 1, {User("ALICE", 91, 7, 11)}));
    dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
    dos.PutFile("NOTICE.TXT", "Soon.\r\n");
    PutMailArea(dos);
    RunRequest request;
    request.dryRun = true;
    EXPECT_EQ(RunExpiry(dos, {1}, request), kNotStartedExit);
    EXPECT_EQ(dos.console(), c.console);
    EXPECT_NE(dos.diagnostics().find(c.line), std::string::npos)
        << dos.diagnostics();
  }
}

// Records whether each handle was opened read-only.
class ModesSeen : public dos::SimDos {
 public:
  dos::DosError Open(std::string_view path, dos::OpenMode mode,
                     dos::Handle* handle) override {
    const dos::DosError error = SimDos::Open(path, mode, handle);
    if (error == dos::kOk) readOnly_[*handle] = mode == dos::OpenMode::ReadOnly;
    return error;
  }
  dos::DosError Create(std::string_view path, dos::Handle* handle) override {
    ++creates;
    return SimDos::Create(path, handle);
  }
  dos::DosError CreateNew(std::string_view path, dos::Handle* handle) override {
    ++creates;
    return SimDos::CreateNew(path, handle);
  }
  dos::DosError LockRegion(dos::Handle handle, std::uint32_t offset,
                           std::uint32_t length) override {
    if (!readOnly_[handle]) ++exclusiveLocks;
    return SimDos::LockRegion(handle, offset, length);
  }
  int creates = 0;
  int exclusiveLocks = 0;

 private:
  std::map<dos::Handle, bool> readOnly_;
};

// The preview on a multinode BBS locks as a reader does: shared locks on
// read-only opens, which keep a node's write out while it reads and never
// another reader; and it writes, creates and run-locks nothing.
TEST(DriverPreviewTest, TakesOnlyAReadersLocks) {
  ModesSeen dos;
  PutHost(dos, 2);
  dos.PutFile("C:\\BBS\\USER.SL2",
              TreeFile(256, 1, {User("ALICE", 91, 7, 11)}));
  dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
  dos.PutFile("NOTICE.TXT", "Soon.\r\n");
  PutMailArea(dos);
  RunRequest request;
  request.dryRun = true;
  EXPECT_EQ(RunExpiry(dos, {1}, request), 0);
  EXPECT_EQ(dos.console(),
            "Notice: ALICE, expires 1991-07-11, 7 days left\n"
            "Report mail to SYSOP:\n"
            "\\LB\n"
            "The Following users have been notified of pending Experation!\n"
            "\\wh\n"
            "User name                               Experation date\n"
            "\\LG\n"
            "ALICE  7-11-91\n"
            "Dry run for 1991-07-04: 1 notice, 0 expiries; nothing was "
            "written\n");
  EXPECT_GT(dos.lockCalls(), 0);  // the post's locks, as a reader's
  EXPECT_EQ(dos.exclusiveLocks, 0);
  EXPECT_EQ(dos.writeCalls(), 0);
  EXPECT_EQ(dos.creates, 0);
  EXPECT_EQ(dos.runLockFile(), "");
  EXPECT_FALSE(dos.HasFile("VELTAR.RPT"));
  EXPECT_FALSE(dos.HasFile("VELTAR.JNL"));
}

// Throws what no part of the run expects once the user file is open, and
// notes how many handles are open when the run-error line is written.
class FaultyDos : public dos::SimDos {
 public:
  dos::DosDate GetDate() override {
    if (HasOpenUserFile()) throw std::logic_error("a fault of the program");
    return SimDos::GetDate();
  }
  void ConsoleWrite(std::string_view text) override {
    if (text.starts_with("Runtime error"))
      handlesAtRunError = openHandleCount();
    SimDos::ConsoleWrite(text);
  }
  bool HasOpenUserFile() const { return openHandleCount() >= 3; }
  std::size_t handlesAtRunError = 0;
};

TEST(DriverMendTest, AnyOtherExceptionIsARunErrorWithItsFilesClosed) {
  FaultyDos dos;
  PutHost(dos);
  dos.PutFile("C:\\BBS\\USER.SL2",
              TreeFile(256, 1, {User("ALICE", 91, 7, 11)}));
  dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
  dos.PutFile("NOTICE.TXT", "Soon.\r\n");
  PutMailArea(dos);
  EXPECT_EQ(RunExpiry(dos, {1}), 217);
  EXPECT_TRUE(std::regex_match(
      dos.console(),
      std::regex("Runtime error 217 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n")))
      << dos.console();
  // USER.SL2 closed itself before the line was written.
  EXPECT_EQ(dos.handlesAtRunError, 2u);
  EXPECT_EQ(dos.openHandleCount(), 2u);
}

// Another run holds the BBS's run lock: this one stops before its first
// change (NODES.SL2 is short of a record, which a run would pad).
TEST_F(DriverTest, SecondRunStopsHavingChangedNothing) {
  PutBbs({User("ALICE", 91, 7, 11)});
  dos.PutFile("C:\\BBS\\NODES.SL2", std::vector<std::uint8_t>(128, 0));
  dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
  dos.PutFile("NOTICE.TXT", "Soon.\r\n");
  PutMailArea(dos);
  dos.HoldExternalRunLock("c:/bbs/user.sl2", "process 4711");

  EXPECT_EQ(RunExpiry(dos, {1}), kPartialExit);
  EXPECT_EQ(dos.diagnostics(),
            "veltar: another run is at work on this BBS: process 4711 holds "
            "the run "
            "lock of C:\\BBS\\USER.SL2; this run stops, having changed "
            "nothing\n");
  EXPECT_EQ(dos.console(), "");
  EXPECT_EQ(dos.writeCalls(), 0);
  EXPECT_FALSE(dos.HasFile("VELTAR.RPT"));
  EXPECT_EQ(dos.openHandleCount(), 0u);

  // A preview writes nothing and takes no run lock: it runs all the same.
  RunRequest preview;
  preview.dryRun = true;
  dos.ClearConsole();
  EXPECT_EQ(RunExpiry(dos, {1}, preview), 0);
  EXPECT_EQ(dos.runLockFile(), "");
  EXPECT_EQ(dos.writeCalls(), 0);
}

// The system cannot keep the run lock at all (a network share without its
// lock manager): the run stops before its first change, naming what it
// could not lock and why, unless the sysop lets it go on unguarded; then it
// runs with a warning. A Dos that gives no words names USER.SL2 and the
// error.
TEST(DriverRunLockTest, ASystemThatCannotKeepItStopsTheRunUnlessAllowed) {
  struct Case {
    dos::DosError code;
    std::string said;
    std::string named;
  };
  for (const Case& c :
       {Case{dos::kSharingBufferOverflow, "C:\\BBS\\: no locks available",
             "C:\\BBS\\: no locks available"},
        Case{dos::kInvalidFunction, "",
             "C:\\BBS\\USER.SL2: invalid function"}}) {
    SCOPED_TRACE(c.named);
    dos::SimDos dos;
    dos.SetDateTime({1991, 7, 4}, {8, 0, 0, 0});
    dos.PutFile("CONFIG.SL2", Config());
    dos.PutFile("C:\\BBS\\NODES.SL2", std::vector<std::uint8_t>(128, 0));
    dos.PutFile("C:\\BBS\\USER.SL2",
                TreeFile(256, 1, {User("ALICE", 91, 7, 11)}));  // 7 days
    dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
    dos.PutFile("NOTICE.TXT", "Soon.\r\n");
    PutMailArea(dos);
    dos.RefuseRunLock(c.code, c.said);

    EXPECT_EQ(RunExpiry(dos, {1}), kNotStartedExit);
    EXPECT_EQ(
        dos.diagnostics(),
        "veltar: the run lock of this BBS could not be taken: " + c.named +
            "; without it nothing keeps a second run out, so this run "
            "stops, having changed nothing (--no-run-lock runs it "
            "unguarded)\n");
    EXPECT_EQ(dos.console(), "");
    EXPECT_EQ(dos.writeCalls(), 0);
    EXPECT_FALSE(dos.HasFile("VELTAR.JNL"));
    EXPECT_EQ(dos.openHandleCount(), 0u);

    RunRequest unguarded;
    unguarded.unguarded = true;
    dos.ClearConsole();
    EXPECT_EQ(RunExpiry(dos, {1}, unguarded), 0);
    EXPECT_EQ(dos.diagnostics(),
              "veltar: no run lock: " + c.named +
                  "; the run goes on unguarded, as --no-run-lock allows: "
                  "nothing keeps a second run out\n");
    const testing::MessageBaseReader mail(
        dos.FileBytes("C:\\BBS\\MAIL\\MAIL.HDR"),
        dos.FileBytes("C:\\BBS\\MAIL\\MAIL.MSG"),
        dos.FileBytes("C:\\BBS\\MAIL\\MAIL.MBR"));
    EXPECT_EQ(mail.headers.size(), 2u);  // the notice and the report
  }
}

// A restore puts a copy in the place of one of the run's files while the
// run has it open: at an open of MAIL.MBR, which the checks before the walk
// open three times and the first notice once more, before its post.
class ReplacedUnderTheRun : public dos::SimDos {
 public:
  std::string file;
  int atRead = 0;
  // The file is replaced once that open has its handle.
  dos::DosError Open(std::string_view path, dos::OpenMode mode,
                     dos::Handle* handle) override {
    const dos::DosError code = SimDos::Open(path, mode, handle);
    if (path == "C:\\BBS\\MAIL\\MAIL.MBR" && ++reads_ == atRead) {
      PutReplacement(file, FileBytes(file));
    }
    return code;
  }

 private:
  int reads_ = 0;
};

// ALICE is warned (7 days), then BOB's account expires today; one of the
// files is replaced before the post or the expiry that would write into
// it. The run stops there (75), naming the file, with nothing more written
// into the old one nor into the new; the next run does the night once, in
// the files there now.
TEST(DriverMendTest, AFileReplacedUnderTheRunIsNotWrittenAgain) {
  struct Case {
    const char* file;
    int atRead;
    bool alice;  // ALICE is due for a notice
  };
  for (const Case& c :
       {Case{"C:\\BBS\\USER.SL2", 1, false}, Case{"C:\\BBS\\USER.SL2", 2, true},
        Case{"C:\\BBS\\MAIL\\MAIL.HDR", 4, true},
        Case{"C:\\BBS\\MAIL\\MAIL.MSG", 4, true},
        Case{"C:\\BBS\\MAIL\\MAIL.MBR", 4, true}}) {
    SCOPED_TRACE(std::string(c.file) + " at read " + std::to_string(c.atRead));
    ReplacedUnderTheRun dos;
    dos.file = c.file;
    dos.atRead = c.atRead;
    PutHost(dos);
    auto alice = User("ALICE", 91, 7, c.alice ? 11 : 30);
    PutI32(alice, 5, 2);  // BOB right of ALICE
    dos.PutFile("C:\\BBS\\USER.SL2",
                TreeFile(256, 1, {alice, User("BOB", 91, 7, 4)}));
    dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
    dos.PutFile("NOTICE.TXT", "Soon.\r\n");
    PutMailArea(dos);
    const auto before = dos.FileBytes(c.file);

    EXPECT_EQ(RunExpiry(dos, {1}), kPartialExit);
    EXPECT_EQ(dos.diagnostics(),
              "veltar: " + std::string(c.file) +
                  ": the file there now is not the one this run opened (a "
                  "restore or a copy was put in its place, or it was "
                  "removed); the run stops without writing into it again, "
                  "and the next run goes on with the file there now\n");
    EXPECT_EQ(dos.ReplacedBytes(c.file), before);
    EXPECT_EQ(dos.FileBytes(c.file), before);

    dos.ClearConsole();
    EXPECT_EQ(RunExpiry(dos, {2}), 0) << dos.diagnostics();
    const testing::MessageBaseReader mail(
        dos.FileBytes("C:\\BBS\\MAIL\\MAIL.HDR"),
        dos.FileBytes("C:\\BBS\\MAIL\\MAIL.MSG"),
        dos.FileBytes("C:\\BBS\\MAIL\\MAIL.MBR"));
    EXPECT_EQ(mail.Check(), std::vector<std::string>{});
    EXPECT_EQ(mail.headers.size(), c.alice ? 2u : 0u);
    const auto users = dos.FileBytes("C:\\BBS\\USER.SL2");
    // BOB has the expiry profile (zeros here) and a date 30 days on.
    EXPECT_EQ(users[24 + 256 + 202], 0);
    EXPECT_EQ(users[24 + 256 + 216], 8);
    EXPECT_EQ(users[24 + 256 + 217], 3);
  }
}

// Asks the run to stop `requests` times as the first notice is being posted.
class StopDuringFirstPost : public dos::SimDos {
 public:
  int requests = 0;
  void ConsoleWrite(std::string_view text) override {
    if (text == "Saving" && !asked_) {
      asked_ = true;
      for (int i = 0; i < requests; ++i) RequestStop("SIGTERM");
    }
    SimDos::ConsoleWrite(text);
  }

 private:
  bool asked_ = false;
};

// A stop request ends the walk between two users, never inside one: the
// notice being posted when it came is posted whole, the users after it are
// not looked at, and the report is mailed unless the stop was asked twice.
TEST(DriverStopTest, StopsBetweenTwoUsers) {
  struct Case {
    const char* name;
    bool beforeTheRun;
    int requests;
    std::size_t messages;  // in MAIL afterwards
    std::string report;    // VELTAR.RPT's user lines; "-": none written
    std::string line;
  };
  const std::string stoppedBeforeBob =
      "SIGTERM: stopped after 1 user, before BOB; the users from there on "
      "were not looked at";
  const Case cases[] = {
      {"before any user", true, 1, 0, "-",
       "SIGTERM: stopped after 0 users, before ALICE; the users from there "
       "on were not looked at\n"},
      {"once, in a post", false, 1, 2, "ALICE  7-11-91\r\n",
       stoppedBeforeBob + "\n"},
      {"twice, in a post", false, 2, 1, "ALICE  7-11-91\r\n",
       stoppedBeforeBob +
           "; the report was not mailed (asked twice to stop), VELTAR.RPT "
           "has it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StopDuringFirstPost dos;
    PutHost(dos);
    // BOB at the root, ALICE left of him, CAROL right: all three are due.
    std::vector<std::uint8_t> alice = User("ALICE", 91, 7, 11);
    std::vector<std::uint8_t> bob = User("BOB", 91, 7, 5);
    std::vector<std::uint8_t> carol = User("CAROL", 91, 7, 11);
    PutI32(bob, 1, 1);
    PutI32(bob, 5, 3);
    dos.PutFile("C:\\BBS\\USER.SL2", TreeFile(256, 2, {alice, bob, carol}));
    dos.PutFile("VELTAR.CFG", "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");
    dos.PutFile("NOTICE.TXT", "Soon.\r\n");
    PutMailArea(dos);
    if (c.beforeTheRun) {
      dos.RequestStop("SIGTERM");
    } else {
      dos.requests = c.requests;
    }

    EXPECT_EQ(RunExpiry(dos, {1}), kPartialExit);
    EXPECT_TRUE(dos.stopsCaught());
    // The line waits for an open "Saving." line, which the end closes.
    dos.EndConsole();
    EXPECT_EQ(dos.diagnostics(), c.line.empty() ? "" : "veltar: " + c.line);
    const auto image = [&](const char* extension) {
      const auto bytes =
          dos.FileBytes(std::string("C:\\BBS\\MAIL\\MAIL.") + extension);
      return testing::ByteVector(bytes.begin(), bytes.end());
    };
    testing::MessageBaseReader mail(image("HDR"), image("MSG"), image("MBR"));
    EXPECT_EQ(mail.Check(), std::vector<std::string>{});
    ASSERT_EQ(mail.headers.size(), c.messages);
    if (c.messages > 0) {
      EXPECT_EQ(mail.headers[0].toName, "ALICE");
    }
    if (c.report == "-") {
      EXPECT_FALSE(dos.HasFile("VELTAR.RPT"));
    } else {
      const auto bytes = dos.FileBytes("VELTAR.RPT");
      const std::string report(bytes.begin(), bytes.end());
      EXPECT_TRUE(report.ends_with("\\LG\r\n" + c.report)) << report;
    }
    EXPECT_EQ(dos.openHandleCount(), 0u);
    EXPECT_EQ(dos.runLockFile(), "");  // given back at the end
  }
}

}  // namespace
}  // namespace veltar::run
