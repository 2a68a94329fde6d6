// veltar-bbs check: clean on sound folders before and after real runs; each
// damage of our own is named with its file and record.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/BbsFixture.h"
#include "support/Peer.h"
#include "support/TempDir.h"
#include "tool/ToolRun.h"

namespace veltar::testing {
namespace {

// Builds small BBS folders with a fixture, runs the check command on them and compares its exit
// code and report with what the state of the files calls for. One test checks a sound folder
// before and after two nightly runs, one starts the check while another process holds a header
// lock, and one goes through a table of damages. For the table the fixture is written first and
// then patched at byte offsets worked out from the start and size constants here, so these must
// match the layout the fixture writes.
constexpr char kDec22[] = "@2026-12-22 08:00:00";
constexpr char kDec28[] = "@2026-12-28 08:00:00";
constexpr std::size_t kUserStart = 24, kUserSize = 256;
constexpr std::size_t kHdrStart = 8332, kHdrSize = 256;
constexpr std::size_t kMsgStart = 12, kMsgSize = 256;
constexpr std::size_t kMbrStart = 24, kMbrSize = 128;

// Users B (record 1, the root), A (2, its left child), C (3, its right
// child). MAIL: members ALICE (record 1) and BOB (2); messages 1 to ALICE,
// 2 to BOB, 3 to ALICE, each on the header record and text block of its
// number; two spare records in each of .HDR and .MSG.
void Describe(BbsFixture& f) {
  // The year counts from 1900, so {126, 12, 29} is 2026-12-29. The order matters too: the damages
  // below rely on B being record 1, A record 2 and C record 3.
  f.users = {{"B", {126, 12, 29}}, {"A", {126, 12, 22}}, {"C", {126, 12, 23}}};
  // This refers into f.areas, so the second area is added last: growing the container may move its
  // elements.
  FixtureArea& mail = f.areas.front();
  mail.members = {"ALICE", "BOB"};
  FixtureMessage m;
  m.to = "ALICE";
  mail.messages.push_back(m);
  m.to = "BOB";
  mail.messages.push_back(m);
  m.to = "ALICE";
  mail.messages.push_back(m);
  // The three messages take records 1 to 3, so the spares are records 4 and 5, and the free list
  // damages name them by those numbers.
  mail.spareHdrRecords = 2;
  mail.spareMsgRecords = 2;
  f.areas.push_back(NamedArea("GENERAL"));
}

void Patch32(const std::string& path, std::size_t offset, std::uint32_t value) {
  // The whole file is read, changed in memory and written back, so its length stays the same and
  // the rest of its bytes are kept.
  ByteVector bytes = ReadBytes(path);
  StoreU32(bytes, offset, value);
  WriteBytes(path, bytes);
}

void Patch8(const std::string& path, std::size_t offset, unsigned char value) {
  ByteVector bytes = ReadBytes(path);
  // at() throws for an offset past the end, so a wrong offset fails the test instead of growing
  // the file.
  bytes.at(offset) = value;
  WriteBytes(path, bytes);
}

// Every file of a folder, by name.
std::map<std::string, ByteVector> Snapshot(const std::string& folder) {
  // Comparing two of these maps shows a file that was added, removed or changed. Subfolders are
  // not walked.
  std::map<std::string, ByteVector> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[entry.path().filename().string()] = ReadBytes(entry.path());
  return files;
}

TEST(CheckTest, CleanBeforeAndAfterRuns) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    TempDir dir;
    BbsFixture f(dir.path().string());
    Describe(f);
    f.areas.front().compress = compress;
    f.areas.front().members.push_back("SYSOP NAME");
    // The notice goes out 7 days ahead: 2026-12-29 is 7 days after the first night, and 2027-01-04
    // is 7 days after the second. Both names are members of MAIL.
    f.users.push_back({"ALICE", {126, 12, 29}});  // a notice on each night
    f.users.push_back({"BOB", {127, 1, 4}});
    f.Write();
    const std::string folder = dir.path().string();
    const auto before = Snapshot(folder);
    ProgramResult check = RunTool(folder, {"check"}, kDec22);
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
    EXPECT_EQ(check.output, "Data folder " + f.DataDirectory() +
                                "\nMAIL area in " +
                                f.AreaPath(f.areas.front()) +
                                "\nChecked 8 files: no problems.\n");
    EXPECT_EQ(Snapshot(folder), before);  // nothing written
    // The nights run in the same folder, so the second check reads files that have been through
    // both runs.
    for (const char* night : {kDec22, kDec28}) {
      ProgramResult run = RunVeltar(folder, night);
      ASSERT_EQ(run.exitCode, 0) << run.output;
      check = RunTool(folder, {"check", "--json"}, night);
      EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
      EXPECT_TRUE(HasLine(check.output, "\"problems\": [],")) << check.output;
    }
  }
}

// On a multinode BBS the check takes an area's header locks like a node:
// it waits for a node holding one and goes on once it is free.
TEST(CheckTest, WaitsForANodeHoldingAnAreaLock) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  Describe(f);
  f.nodeCount = 2;
  f.Write();
  Peer holder({"ofd-lock", f.AreaBase(f.areas[0]) + ".HDR", "0", "12", "1.5"});
  // Without this wait the check could finish before the lock is taken, and the test would prove
  // nothing.
  ASSERT_TRUE(holder.WaitUntilLocked());
  ProgramResult check = RunTool(dir.path().string(), {"check"});
  EXPECT_EQ(check.exitCode, 0) << check.output;
  // Ended only after the holder let go, so the holder is gone already.
  EXPECT_EQ(holder.Wait(0.05), 0);
}

// One row of the damage table: apply changes a folder that is already written, and lines are
// pieces of the report that must then appear.
struct Damage {
  const char* what;
  std::function<void(const BbsFixture&)> apply;
  std::vector<std::string> lines;  // each some line of the output contains
  // Problems found give 1; the row with the missing file sets 2, for a file that could not be
  // read.
  int exitCode = 1;
};

TEST(CheckTest, NamesFileAndRecordOfEachDamage) {
  // Records count from 1, so the first one starts right after the header: user(3, 5) is 24 + 2 *
  // 256 + 5 = 541. The three helpers below work the same way with the numbers of their own file.
  auto user = [](std::size_t record, std::size_t field) {
    return kUserStart + (record - 1) * kUserSize + field;
  };
  auto hdr = [](std::size_t record, std::size_t field) {
    return kHdrStart + (record - 1) * kHdrSize + field;
  };
  auto msg = [](std::size_t record, std::size_t field) {
    return kMsgStart + (record - 1) * kMsgSize + field;
  };
  auto mbr = [](std::size_t record, std::size_t field) {
    return kMbrStart + (record - 1) * kMbrSize + field;
  };
  // A second expected line shows what follows from the first: with the root's left link sent to
  // record 9, record 2 can no longer be reached and is reported as well.
  const std::vector<Damage> damages = {
      {"a right link back to the root",
       [&](const BbsFixture& f) { Patch32(f.File("USER.SL2"), user(3, 5), 1); },
       {"USER.SL2: record 3: right link names record 1, already reached in "
        "the tree"}},
      {"a left link out of the file",
       [&](const BbsFixture& f) { Patch32(f.File("USER.SL2"), user(1, 1), 9); },
       {"USER.SL2: record 1: left link names record 9, outside the file (3 "
        "records)",
        "USER.SL2: record 2: neither free nor in the user tree"}},
      {"a free list that leaves the file",
       [&](const BbsFixture& f) { Patch32(f.File("USER.SL2"), 8, 7); },
       {"USER.SL2: header: the free list starts at record 7, outside the "
        "file (3 records)"}},
      {"a name out of order",
       [&](const BbsFixture& f) {
         // This turns A, the left child of B, into D. The walk through the tree then meets D, B,
         // C, so B is the name that breaks the order.
         Patch8(f.File("USER.SL2"), user(2, 18), 'D');
       },
       {"USER.SL2: record 1: name \"B\" lies after \"D\" (record 2) in the "
        "tree but does not sort after it"}},
      {"a record size of 0",
       [&](const BbsFixture& f) { Patch32(f.File("SUBBOARD.SL2"), 2, 0); },
       {"SUBBOARD.SL2: header: record size 0, expected 67 to 312"}},
      {"a message number in the wrong slot",
       [&](const BbsFixture& f) {
         // Slot 2 and message 1 still point to this record as message 2, so one changed number
         // shows up from both sides.
         Patch32(f.AreaBase(f.areas[0]) + ".HDR", hdr(2, 1), 5);
       },
       {"MAIL.HDR: record 2: number 5 belongs in slot 5 of the number index "
        "but hangs in slot 2",
        "MAIL.HDR: record 1: message 1 names message 2 on record 2 as the "
        "next, but that record holds message 5"}},
      {"an area chain that skips a message",
       [&](const BbsFixture& f) {
         // Only the record of the link moves to 3, its number stays 2. The chain breaks off at
         // that mismatch, so message 3 is reported as outside it although its own record is
         // intact.
         Patch32(f.AreaBase(f.areas[0]) + ".HDR", hdr(1, 236), 3);
       },
       {"MAIL.HDR: record 1: message 1 names message 2 on record 3 as the "
        "next, but that record holds message 3",
        "MAIL.HDR: record 2: message 2 is not in the area chain",
        "MAIL.HDR: record 3: message 3 is not in the area chain"}},
      {"two texts sharing a block",
       [&](const BbsFixture& f) {
         // The text of message 2 now starts at block 1, which message 1 already uses, and its own
         // block 2 is left without an owner.
         Patch32(f.AreaBase(f.areas[0]) + ".HDR", hdr(2, 17), 1);
       },
       {"MAIL.HDR: record 2: the text of message 2 runs into block 1 of "
        "message 1 (record 1)",
        "MAIL.MSG: record 2: neither free nor in a message's text"}},
      {"a text running into a free block",
       [&](const BbsFixture& f) {
         // Block 3 is the whole text of message 3; linking it to 4 leads into a spare block.
         Patch32(f.AreaBase(f.areas[0]) + ".MSG", msg(3, 252), 4);
       },
       {"MAIL.MSG: record 3: the text of message 3 runs into block 4, which "
        "is free"}},
      {"a member whose last message is wrong",
       [&](const BbsFixture& f) {
         // ALICE's chain runs from message 1 to message 3, so naming 1 as the last contradicts the
         // walk.
         Patch32(f.AreaBase(f.areas[0]) + ".MBR", mbr(1, 57), 1);
       },
       {"MAIL.MBR: record 1: member \"ALICE\": the chain ends at message 3, "
        "the member names 1 as the last"}},
      {"a recipient chain into another member's message",
       [&](const BbsFixture& f) {
         // Both fields of the link are set to 2, so it agrees with what record 2 holds. What
         // remains to report is the recipient: ALICE's chain reaches a message to BOB.
         Patch32(f.AreaBase(f.areas[0]) + ".HDR", hdr(1, 240), 2);
         Patch32(f.AreaBase(f.areas[0]) + ".HDR", hdr(1, 230), 2);
       },
       {"MAIL.HDR: record 2: message 2 to \"BOB\" is in the chain of member "
        "\"ALICE\""}},
      {"a free list that loops",
       [&](const BbsFixture& f) {
         // The free list runs from 4 to 5 and ends there; this sends 5 back to 4.
         Patch32(f.AreaBase(f.areas[0]) + ".HDR", hdr(5, 2), 4);
       },
       {"MAIL.HDR: record 5: the free list comes back to record 4"}},
      {"a free marker off the free list",
       [&](const BbsFixture& f) {
         // The list now starts at 5 and passes over 4, which keeps its free marker.
         Patch32(f.AreaBase(f.areas[0]) + ".HDR", 8, 5);
       },
       {"MAIL.HDR: record 4: marked free but not on the free list"}},
      {"an index slot naming a free record",
       [&](const BbsFixture& f) {
         // The number index begins at byte 140 with four bytes a slot, so slot 7 is at 140 + 28 =
         // 168. Record 4 is one of the spares.
         Patch32(f.AreaBase(f.areas[0]) + ".HDR", 140 + 4 * 7, 4);
       },
       {"MAIL.HDR: slot 7 of the number index names record 4, which holds "
        "no message"}},
      {"a missing user file",
       [&](const BbsFixture& f) {
         std::filesystem::remove(f.File("USER.SL2"));
       },
       {"USER.SL2: could not be read: file not found (",
        "Checked 8 files: no problems, 1 file could not be read."},
       2},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    // A new folder for each row, so that damages cannot add up.
    TempDir dir;
    BbsFixture f(dir.path().string());
    Describe(f);
    f.Write();
    // This must come after Write, since it patches the files on disk.
    damage.apply(f);
    ProgramResult result = RunTool(dir.path().string(), {"check"});
    EXPECT_EQ(result.exitCode, damage.exitCode) << result.output;
    // Further lines in the report are allowed; a missing one fails the row.
    for (const std::string& line : damage.lines) {
      EXPECT_TRUE(HasLine(result.output, line))
          << "no line with: " << line << "\n"
          << result.output;
    }
    // Even a file that could not be read is told on standard output, so standard error stays
    // empty.
    EXPECT_EQ(result.errors, "");
  }
}

}  // namespace
}  // namespace veltar::testing
