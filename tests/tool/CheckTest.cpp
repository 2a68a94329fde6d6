// veltar-bbs check: clean on sound folders before and after real runs; each
// damage of our own is named with its file and record; what stopped runs
// leave is leaked space; a huge file costs bounded lines and memory. And
// `area` on such files lists only what holds a message.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "support/AreaDamages.h"
#include "support/BbsFixture.h"
#include "support/BbsFolder.h"
#include "support/CrashPoints.h"
#include "support/FileBytes.h"
#include "support/MessageBaseReader.h"
#include "support/Peer.h"
#include "support/StopFixtures.h"
#include "tool/ToolRun.h"

namespace veltar::testing {
namespace {

constexpr char kDec22[] = "@2026-12-22 08:00:00";
constexpr char kDec28[] = "@2026-12-28 08:00:00";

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

// Every file of a folder, by name.
std::map<std::string, ByteVector> Snapshot(const std::string& folder) {
  // Comparing two of these maps shows a file that was added, removed or changed. Subfolders are
  // not walked.
  std::map<std::string, ByteVector> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[entry.path().filename().string()] = ReadBytes(entry.path());
  return files;
}

// Each test's own folder; a test that wants a BBS a case makes its own.
class CheckTest : public BbsFolderTest {};

TEST_F(CheckTest, CleanBeforeAndAfterRuns) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    BbsFolder each;
    Describe(each.f);
    each.f.areas.front().compress = compress;
    each.f.areas.front().members.push_back("SYSOP NAME");
    each.f.users.push_back({"ALICE", {126, 12, 29}});  // a notice on each night
    each.f.users.push_back({"BOB", {127, 1, 4}});
    each.f.Write();
    const auto before = Snapshot(each.folder);
    ProgramResult check = RunTool(each.folder, {"check"}, kDec22);
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
    EXPECT_EQ(check.output, "Data folder " + each.f.DataDirectory() +
                                "\nMAIL area in " +
                                each.f.AreaPath(each.f.areas.front()) +
                                "\nChecked 8 files: no problems.\n");
    EXPECT_EQ(Snapshot(each.folder), before);  // nothing written
    for (const char* night : {kDec22, kDec28}) {
      ProgramResult run = RunVeltar(each.folder, night);
      ASSERT_EQ(run.exitCode, 0) << run.output;
      check = RunTool(each.folder, {"check", "--json"}, night);
      EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
      EXPECT_TRUE(HasLine(check.output, "\"problems\": [],")) << check.output;
    }
  }
}

// A file shorter than its data start is the host's empty file when its
// data start is the layout's and it holds nothing but zeros behind its
// header: check, repair and the run read it as holding no records, and the
// run's growth puts its first record at the data start, as the host does.
// One whose data start differs from the layout, or whose blocks hold
// something, stays refused.
TEST_F(CheckTest, AFileShorterThanItsDataStartIsTheHostsEmptyFile) {
  struct Case {
    const char* what;
    const char* extension;
    std::size_t keep;         // bytes left of the file
    std::uint32_t dataStart;  // 0: as it is
    bool empty;               // the host's empty file
  };
  const Case cases[] = {
      {"a member file that is its header alone", ".MBR", 12, 0, true},
      {"a header file that is its header alone", ".HDR", 12, 0, true},
      {"a header file with an empty information block", ".HDR", 140, 0, true},
      {"a text file of a header naming data start 256", ".MSG", 12, 256, false},
      {"a header file cut inside its indexes", ".HDR", 8000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFolder each;
    each.f.users = {{"ANN", {126, 12, 29}}, {"BOB", {126, 12, 22}}};
    each.f.areas.front().members = {};
    each.f.Write();
    const std::string file = each.Base() + c.extension;
    ByteVector bytes = ReadBytes(file);
    bytes.resize(c.keep);
    StoreU32(bytes, 8, 0);  // no free record
    // What an empty file holds behind its header is zeros; the fixture's
    // information block names a count and the host's own bytes.
    if (c.empty) std::fill(bytes.begin() + 12, bytes.end(), 0);
    // The indexes a file cut short still holds name its messages.
    if (c.keep == 8000) StoreU32(bytes, 140 + 4, 1);
    if (c.dataStart != 0) StoreU32(bytes, 4, c.dataStart);
    WriteBytes(file, bytes);
    const ProgramResult check =
        RunTool(each.folder, {"check", "--strict"}, kDec22);
    EXPECT_EQ(check.exitCode, c.empty ? 0 : 1) << check.output << check.errors;
    const ProgramResult repair =
        RunTool(each.folder, {"repair", "MAIL"}, kDec22);
    EXPECT_EQ(repair.exitCode, c.empty ? 0 : 2)
        << repair.output << repair.errors;
    if (c.empty) {
      EXPECT_TRUE(HasLine(repair.output, "nothing to repair")) << repair.output;
    }
    const ProgramResult run = RunVeltar(each.folder, kDec22);
    if (!c.empty) {
      EXPECT_EQ(run.exitCode, 78) << run.errors;
      EXPECT_TRUE(HasLine(run.errors, "lies past the end")) << run.errors;
      EXPECT_EQ(ReadBytes(file).size(), c.keep);
      continue;
    }
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    const MessageBaseReader mail(each.Base());
    EXPECT_EQ(mail.Check(), std::vector<std::string>{});
    EXPECT_EQ(mail.headers.size(), 2u);  // ANN's notice and the report
    EXPECT_EQ(RunTool(each.folder, {"check", "--strict"}, kDec22).exitCode, 0);
    if (std::string(c.extension) == ".HDR") {
      // Record 1 at the layout's data start, the blocks before it zeros.
      EXPECT_EQ(mail.headers.front().record, 1);
      EXPECT_GE(ReadBytes(file).size(), kHdrStart + kHdrSize);
    }
  }
}

// On a multinode BBS the check takes an area's header locks like a node:
// it waits for a node holding one and goes on once it is free.
TEST_F(CheckTest, WaitsForANodeHoldingAnAreaLock) {
  Describe(f);
  f.nodeCount = 2;
  f.Write();
  Peer holder({"ofd-lock", Base() + ".HDR", "0", "12", "1.5"});
  ASSERT_TRUE(holder.WaitUntilLocked());
  ProgramResult check = RunTool(folder, {"check"});
  EXPECT_EQ(check.exitCode, 0) << check.output;
  // Ended only after the holder let go, so the holder is gone already.
  EXPECT_EQ(holder.Wait(0.05), 0);
}

struct Damage {
  const char* what;
  std::function<void(const BbsFixture&)> apply;
  std::vector<std::string> lines;  // each some line of the output contains
  int exitCode = 1;                // 0: leaked space only, 1 with --strict
  std::function<void(BbsFixture&)> describe = nullptr;  // before writing
  const char* errorLine = nullptr;  // on standard error; none when null
};

// A damage of the shared list, done to MAIL; `more` the lines of this
// folder's own the check adds.
Damage Shared(const char* what, const std::vector<std::string>& more = {}) {
  const AreaDamage& damage = NamedDamage(what);
  std::vector<std::string> lines = damage.checkLines;
  lines.insert(lines.end(), more.begin(), more.end());
  return {
      damage.what,
      [&damage](const BbsFixture& f) { damage.apply(f.AreaBase(f.areas[0])); },
      lines, damage.leakedOnly ? 0 : 1};
}

TEST_F(CheckTest, NamesFileAndRecordOfEachDamage) {
  const std::vector<Damage> damages = {
      {"a right link back to the root",
       [&](const BbsFixture& bbs) {
         Patch32(bbs.File("USER.SL2"), UserAt(3, 5), 1);
       },
       {"USER.SL2: record 3: right link names record 1, already reached in "
        "the tree"}},
      {"a left link out of the file",
       [&](const BbsFixture& bbs) {
         Patch32(bbs.File("USER.SL2"), UserAt(1, 1), 9);
       },
       {"USER.SL2: record 1: left link names record 9, outside the file (3 "
        "records)",
        "USER.SL2: record 2: neither free nor in the user tree"}},
      {"a free list that leaves the file",
       [&](const BbsFixture& bbs) { Patch32(bbs.File("USER.SL2"), 8, 7); },
       {"USER.SL2: header: the free list starts at record 7, outside the "
        "file (3 records)"}},
      {"a name out of order",
       [&](const BbsFixture& bbs) {
         Patch8(bbs.File("USER.SL2"), UserAt(2, 18), 'D');
       },
       {"USER.SL2: record 1: name \"B\" lies after \"D\" (record 2) in the "
        "tree but does not sort after it"}},
      {"a record size of 0",
       [&](const BbsFixture& bbs) { Patch32(bbs.File("SUBBOARD.SL2"), 2, 0); },
       {"SUBBOARD.SL2: header: record size 0, expected 67 to 312"}},
      {"a message number in the wrong slot",
       [&](const BbsFixture& bbs) {
         Patch32(bbs.AreaBase(bbs.areas[0]) + ".HDR", HeaderAt(2, 1), 5);
       },
       {"MAIL.HDR: record 2: number 5 belongs in slot 5 of the number index "
        "but hangs in slot 2",
        "MAIL.HDR: record 1: message 1 names message 2 on record 2 as the "
        "next, but that record holds message 5"}},
      Shared("an area chain that skips a message"),
      {"two texts sharing a block",
       [&](const BbsFixture& bbs) {
         Patch32(bbs.AreaBase(bbs.areas[0]) + ".HDR", HeaderAt(2, 17), 1);
       },
       {"MAIL.HDR: record 2: the text of message 2 runs into block 1 of "
        "message 1 (record 1)",
        "MAIL.MSG: record 2: neither free nor in a message's text"}},
      {"a text running into a free block",
       [&](const BbsFixture& bbs) {
         Patch32(bbs.AreaBase(bbs.areas[0]) + ".MSG", BlockAt(3, 252), 4);
       },
       {"MAIL.MSG: record 3: the text of message 3 runs into block 4, which "
        "is free"}},
      {"a member whose last message is wrong",
       [&](const BbsFixture& bbs) {
         Patch32(bbs.AreaBase(bbs.areas[0]) + ".MBR", MemberAt(1, 57), 1);
       },
       {"MAIL.MBR: record 1: member \"ALICE\": the chain ends at message 3, "
        "the member names 1 as the last"}},
      {"a recipient chain into another member's message",
       [&](const BbsFixture& bbs) {
         Patch32(bbs.AreaBase(bbs.areas[0]) + ".HDR", HeaderAt(1, 240), 2);
         Patch32(bbs.AreaBase(bbs.areas[0]) + ".HDR", HeaderAt(1, 230), 2);
       },
       {"MAIL.HDR: record 2: message 2 to \"BOB\" is in the chain of member "
        "\"ALICE\""}},
      {"a free list that loops",
       [&](const BbsFixture& bbs) {
         Patch32(bbs.AreaBase(bbs.areas[0]) + ".HDR", HeaderAt(5, 2), 4);
       },
       {"MAIL.HDR: record 5: the free list comes back to record 4"}},
      {"a free marker off the free list",
       [&](const BbsFixture& bbs) {
         Patch32(bbs.AreaBase(bbs.areas[0]) + ".HDR", 8, 5);
       },
       {"MAIL.HDR: record 4: marked free but not on the free list (leaked "
        "space)",
        "Checked 8 files: no problems, 1 finding of leaked space (room "
        "only)."},
       0},
      Shared("text blocks taken off the free list and left, as a stopped "
             "post leaves them"),
      {"a header nothing reaches, its identifier taken again",
       [&](const BbsFixture& bbs) {
         // What a post stopped before linking leaves, after the next post
         // took the same identifier: record 3's header, numbered 4, without
         // text, on spare record 4, which the free list no longer names.
         const std::string file = bbs.AreaBase(bbs.areas[0]) + ".HDR";
         ByteVector bytes = ReadBytes(file);
         std::copy_n(
             bytes.begin() + static_cast<std::ptrdiff_t>(HeaderAt(3, 0)),
             kHdrSize,
             bytes.begin() + static_cast<std::ptrdiff_t>(HeaderAt(4, 0)));
         StoreU32(bytes, HeaderAt(4, 1), 4);
         StoreU32(bytes, HeaderAt(4, 17), 0);
         StoreU32(bytes, 8, 5);
         WriteBytes(file, bytes);
       },
       {"MAIL.HDR: record 4: message 4 is neither free nor in an index or "
        "the area chain (leaked space)",
        "Checked 8 files: no problems, 1 finding of leaked space"},
       0},
      Shared("a message missing from its member's chain"),
      Shared("a message count that is wrong", {"Checked 8 files: 1 problem."}),
      {"an area chain out of number order",
       [&](const BbsFixture& bbs) {
         // 1 -> 3 -> 2, each link sound.
         const std::string file = bbs.AreaBase(bbs.areas[0]) + ".HDR";
         for (auto [record, field, value] :
              std::vector<std::tuple<std::size_t, std::size_t, std::uint32_t>>{
                  {1, 202, 3},
                  {1, 236, 3},
                  {3, 198, 1},
                  {3, 202, 2},
                  {3, 236, 2},
                  {2, 198, 3},
                  {2, 202, 0},
                  {2, 236, 0}}) {
           Patch32(file, HeaderAt(record, field), value);
         }
         Patch32(file, 12 + 95, 2);
       },
       {"MAIL.HDR: record 3: message 3 names message 2 as the next; the area "
        "chain runs in ascending number order"}},
      {"an area whose text file is gone",
       [&](const BbsFixture& bbs) {
         std::filesystem::remove(bbs.AreaBase(bbs.areas[0]) + ".MSG");
       },
       {"MAIL.MSG: area MAIL of SUBBOARD.SL2 cannot be opened: file not "
        "found ("}},
      {"an area folder that two folders match",
       [&](const BbsFixture& bbs) {
         // Neither as written, both ignoring case.
         std::filesystem::rename(bbs.folder() + "/MSGS",
                                 bbs.folder() + "/Msgs");
         std::filesystem::copy(bbs.folder() + "/Msgs", bbs.folder() + "/msgs");
       },
       {"MAIL.HDR: area MAIL of SUBBOARD.SL2 cannot be opened: "},
       1,
       [](BbsFixture& bbs) { bbs.areas.front().directory = "MSGS"; },
       "MSGS in . is ambiguous: both Msgs and msgs match"},
      Shared("an index slot naming a free record"),
      {"a missing user file",
       [&](const BbsFixture& bbs) {
         std::filesystem::remove(bbs.File("USER.SL2"));
       },
       {"USER.SL2: could not be read: file not found (",
        "Checked 8 files: no problems, 1 file could not be read."},
       2},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    BbsFolder each;
    Describe(each.f);
    if (damage.describe) damage.describe(each.f);
    each.f.Write();
    damage.apply(each.f);
    ProgramResult result = RunTool(each.folder, {"check"});
    EXPECT_EQ(result.exitCode, damage.exitCode) << result.output;
    for (const std::string& line : damage.lines) {
      EXPECT_TRUE(HasLine(result.output, line))
          << "no line with: " << line << "\n"
          << result.output;
    }
    if (damage.errorLine == nullptr) {
      EXPECT_EQ(result.errors, "");
    } else {
      EXPECT_TRUE(HasLine(result.errors, damage.errorLine)) << result.errors;
    }
    // Leaked space only fails a strict check; the rest stays as it was.
    const int strictCode = damage.exitCode == 0 ? 1 : damage.exitCode;
    EXPECT_EQ(RunTool(each.folder, {"check", "--strict"}).exitCode, strictCode);
    if (damage.exitCode < 2) {
      // JSON tells the two kinds apart the same way.
      const bool leakedOnly = damage.exitCode == 0;
      const ProgramResult json = RunTool(each.folder, {"check", "--json"});
      EXPECT_EQ(HasLine(json.output, "\"damageCount\": 0,"), leakedOnly)
          << json.output;
      EXPECT_TRUE(HasLine(json.output, leakedOnly ? "\"kind\": \"leaked\""
                                                  : "\"kind\": \"damage\""))
          << json.output;
    }
  }
}

// A MAIL.HDR grown to 100 MB of zeros (sparse, so the disk is spared):
// some 400,000 records, each a duplicate message number and identifier and
// reached by nothing. The output stays a few hundred lines and the check's
// memory small.
TEST_F(CheckTest, HugeZeroFilledHeaderFileStaysBounded) {
  Describe(f);
  f.Write();
  constexpr std::int64_t kSize = 100 * 1024 * 1024;
  std::filesystem::resize_file(Base() + ".HDR", kSize);
  // Records 6 on are zeros: no message number, reached by nothing. Each is
  // damage, not a post's leftover, and so is the partial record at the end.
  const std::int64_t zeros = (kSize - kHdrStart) / kHdrSize - 5;
  const std::int64_t damaged = zeros + 1;
  // A small quarantine, so that the sanitizer's memory does not hide the
  // program's.
  ProgramResult result = RunTool(
      folder, {"check"}, "",
      {{"ASAN_OPTIONS", "verify_asan_link_order=0:quarantine_size_mb=8"}});
  // This test's only child: its peak is the check's.
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  const long peakMegabytes = usage.ru_maxrss / 1024;
  EXPECT_EQ(result.exitCode, 1) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_LT(std::count(result.output.begin(), result.output.end(), '\n'), 300);
  EXPECT_TRUE(HasLine(result.output,
                      "MAIL.HDR: record 7: message 0 is neither free nor in an "
                      "index or the area chain"));
  EXPECT_FALSE(HasLine(result.output, "(leaked space)"));
  // 200 shown, every other finding counted.
  EXPECT_TRUE(
      HasLine(result.output, "MAIL.HDR: " + std::to_string(damaged - 200) +
                                 " more findings not shown"));
  EXPECT_TRUE(
      HasLine(result.output,
              "Checked 8 files: " + std::to_string(damaged) + " problems."))
      << result.output.substr(result.output.size() - 300);
  EXPECT_LT(peakMegabytes, 150);
}

// Runs killed at each of their writes: where the independent reader finds
// the area sound, the check finds no damage; what the kills leave behind
// is leaked space, which only --strict fails, and stays so after the next
// run (which may hand out again the number a never-linked header took).
TEST_F(CheckTest, WhatAKilledRunLeavesIsLeakedSpace) {
  constexpr char kTime[] = "2026-12-22 08:00:00";
  const StopFixture& fixture = kStopFixtures[0];
  long writes = 0;
  {
    BbsFolder whole;
    fixture.describe(whole.f);
    whole.f.Write();
    const ProgramResult run = CrashRun(whole.folder, 0, kTime);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    ASSERT_EQ(std::sscanf(run.errors.c_str(), "writes %ld", &writes), 1);
  }
  std::mutex guard;
  int soundStates = 0, leakedStates = 0;
  auto crashPoint = [&](long stopAt) {
    BbsFolder point;
    fixture.describe(point.f);
    point.f.Write();
    const bool killed = CrashRun(point.folder, stopAt, kTime).exitCode == -1;
    const bool sound = MessageBaseReader(point.Base()).Check().empty();
    const ProgramResult check = RunTool(point.folder, {"check"});
    const bool leaked = HasLine(check.output, "(leaked space)");
    std::string problem;
    if (!killed) {
      problem = "the run was not killed";
    } else if (check.exitCode == 2 || !check.errors.empty()) {
      problem = "the check failed: " + check.errors;
    } else if (sound && check.exitCode != 0) {
      problem = "damage in a sound area:\n" + check.output;
    } else if (leaked && check.exitCode == 0 &&
               RunTool(point.folder, {"check", "--strict"}).exitCode != 1) {
      problem = "leaked space passes --strict";
    } else if (check.exitCode == 0) {
      const ProgramResult next =
          RunVeltar(point.folder, "@" + std::string(kTime));
      const ProgramResult after = RunTool(point.folder, {"check"});
      if (next.exitCode != 0 || after.exitCode != 0) {
        problem = "after the next run (exit " + std::to_string(next.exitCode) +
                  "):\n" + after.output;
      }
    }
    const std::lock_guard<std::mutex> lock(guard);
    soundStates += sound ? 1 : 0;
    leakedStates += leaked && check.exitCode == 0 ? 1 : 0;
    return problem.empty() ? problem
                           : "write " + std::to_string(stopAt) + ": " + problem;
  };
  EXPECT_EQ(BrokenAtCrashPoints(writes, crashPoint),
            std::vector<std::string>{});
  EXPECT_GT(soundStates, 10);
  // Growth and taken records left behind, at least once.
  EXPECT_GT(leakedStates, 0);
}

// `area` lists what holds a message: not records on the free list, not
// records with a free marker off it (growth that a stop left unlisted),
// and it names a message an index does not lead to.
TEST_F(CheckTest, AreaListsOnlyMessages) {
  Describe(f);
  f.areas.front().spareHdrRecords = 16;
  f.Write();
  const std::string hdr = Base() + ".HDR";
  Patch32(hdr, 8, 6);            // the list starts at record 6 of 4 to 19
  Patch32(hdr, 140 + 4 * 2, 0);  // number slot 2: message 2 alone
  ProgramResult listing = RunTool(folder, {"area", "MAIL"});
  ASSERT_EQ(listing.exitCode, 0) << listing.errors;
  std::vector<std::string> numbers;
  const std::string& text = listing.output;
  for (std::size_t at = text.find("Subject\n"); at != std::string::npos;) {
    const std::size_t start = at + 8;
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos || text.compare(start, 1, " ") != 0) break;
    numbers.push_back(text.substr(start, 6));
    at = end - 7;  // so that start lands after this line's end
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"     1", "     2", "     3"}))
      << text;
  EXPECT_TRUE(HasLine(text, "3 messages.")) << text;
  EXPECT_TRUE(HasLine(text, "Record 2 (message 2) is not in the number index."))
      << text;
  ProgramResult json = RunTool(folder, {"area", "MAIL", "--json"});
  EXPECT_EQ(std::count(json.output.begin(), json.output.end(), '{'), 4)
      << json.output;
  EXPECT_TRUE(HasLine(json.output, "\"inNumberIndex\": false,")) << json.output;
}

}  // namespace
}  // namespace veltar::testing
