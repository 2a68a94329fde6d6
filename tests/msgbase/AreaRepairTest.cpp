// The repair of a message area: every damage the check knows, and what
// posts cut short leave, repaired to an area the check finds clean, with
// every message that was sound still there with its text; a sound area
// left alone; a repair stopped at any write finished by the next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bbsdata/BbsConfig.h"
#include "dos/Halt.h"
#include "dos/LinuxDos.h"
#include "msgbase/AreaCheck.h"
#include "msgbase/AreaImages.h"
#include "msgbase/AreaRepair.h"
#include "msgbase/MessageText.h"
#include "msgbase/Posting.h"
#include "run/Startup.h"
#include "simdos/RecordingDos.h"
#include "support/BbsFixture.h"
#include "support/DamageLog.h"
#include "support/MessageBaseReader.h"
#include "support/PowerLoss.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace veltar::msgbase {
namespace {

using testing::BlockAt;
using testing::HdrImage;
using testing::HeaderAt;
using testing::Image;
using testing::kHdrPath;
using testing::kHdrStart;
using testing::kInfo;
using testing::kMbrPath;
using testing::kMbrStart;
using testing::kMsgPath;
using testing::kMsgStart;
using testing::Load32;
using testing::LoggedDamage;
using testing::MbrImage;
using testing::MsgImage;
using testing::Store32;

// A simulated DOS that keeps every write and commit, and whose Write stops
// the program (as a kill would) once `writesLeft` writes have gone through;
// -1 never.
class StoppingDos : public testing::RecordingDos {
 public:
  dos::DosError Write(dos::Handle handle, std::uint32_t position,
                      const void* buffer, std::uint32_t count,
                      std::uint32_t* transferred) override {
    if (writesLeft == 0) throw dos::Stop{kFileHaltExit, std::nullopt};
    if (writesLeft > 0) --writesLeft;
    return RecordingDos::Write(handle, position, buffer, count, transferred);
  }
  int writesLeft = -1;
};

// Message k (from 1) is to a member or not, has subject "subject k" and a
// text of k lines; every third one spans several blocks.
MessageHeader Header(int k, const char* to) {
  MessageHeader header;
  header.setToName(to);
  header.setFromName("SYSOP");
  header.setSubject("subject " + std::to_string(k));
  header.setPostedDate({91, 7, 4});
  header.setPostedTime({12, 0});
  return header;
}

void Lines(int k, MessageLines& lines) {
  ClearMessageLines(lines);
  for (int j = 1; j <= k; ++j) {
    std::string line = "line " + std::to_string(k) + "." + std::to_string(j);
    if (k % 3 == 0) line.append(200, static_cast<char>('a' + j % 26));
    AddMessageLine(lines, line);
  }
}

// Members BOB, CAROL and DAVE; messages 1 to 6 to BOB, CAROL, BOB, a
// non-member, DAVE and BOB, message k on header record k.
struct Area {
  static constexpr const char* kTo[] = {"BOB", "CAROL", "BOB",
                                        "ZED", "DAVE",  "BOB"};

  explicit Area(int messages = 6) {
    const Image mbr = MbrImage({"CAROL", "BOB", "DAVE"});
    sim.Put(HdrImage(), MsgImage(), &mbr);
    for (int k = 1; k <= messages; ++k) Post(k);
  }

  std::int32_t Post(int k) {
    EXPECT_TRUE(sim.Open());
    MessageLines lines;
    Lines(k, lines);
    MessageHeader header = Header(k, kTo[(k - 1) % 6]);
    const std::int32_t record = PostMessage(sim.base, lines, header);
    sim.base.CloseMessageBase();
    return record;
  }

  Image Bytes(const std::string& path) const { return sim.dos.FileBytes(path); }
  void Patch(const std::string& path, std::size_t offset, std::uint32_t value) {
    sim.Patch(path, offset, value);
  }
  std::int32_t Get(const std::string& path, std::size_t offset) const {
    return Load32(Bytes(path), offset);
  }

  testing::MessageBaseReader Read() const {
    return testing::MessageBaseReader(Bytes(kHdrPath), Bytes(kMsgPath),
                                      Bytes(kMbrPath));
  }
  // Subject -> text of every header the reader finds.
  std::map<std::string, std::vector<std::string>> Texts() const {
    std::map<std::string, std::vector<std::string>> texts;
    for (const testing::ReadHeader& h : Read().headers) {
      texts[h.subject] = h.lines;
    }
    return texts;
  }

  RepairPlan Plan() {
    EXPECT_TRUE(sim.Open());
    RepairPlan plan = PlanAreaRepair(sim.base);
    sim.base.CloseMessageBase();
    return plan;
  }
  RepairPlan Repair() {
    EXPECT_TRUE(sim.Open());
    RepairPlan plan = PlanAreaRepair(sim.base);
    ApplyAreaRepair(sim.base, plan);
    sim.base.CloseMessageBase();
    return plan;
  }

  std::vector<LoggedDamage> Check() {
    EXPECT_TRUE(sim.Open());
    testing::DamageLog log;
    CheckArea(sim.records, sim.base.hdrFile(), sim.base.msgFile(),
              sim.base.mbrFile(), log);
    sim.base.CloseMessageBase();
    return log.entries;
  }

  testing::SimArea<StoppingDos> sim;
};

std::string Repeated(std::string_view text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

std::string Listing(const RepairPlan& plan) {
  std::string all;
  for (const RepairChange& c : plan.changes) {
    all += std::string(RepairStructureName(c.structure)) + " " +
           plan.FileName(c) + " " + std::to_string(c.record) + ": " +
           std::string(plan.Text(c)) + "\n";
  }
  return all;
}

// Repairs, then: the check finds nothing, every text of `sound` is there
// as it was, and a second plan is empty.
void ExpectRepaired(
    Area& area, const std::map<std::string, std::vector<std::string>>& sound) {
  const RepairPlan plan = area.Repair();
  EXPECT_FALSE(plan.empty());
  EXPECT_EQ(area.Check(), std::vector<LoggedDamage>{}) << Listing(plan);
  // The tests' own reader asks more than the check; what it may still find
  // is what the repair leaves by choice: a text cut short (it ends where the
  // readable part ends, without its last line's end) and a message without
  // text that an index reaches.
  std::vector<std::string> read = area.Read().Check();
  std::erase_if(read, [](const std::string& problem) {
    return problem.ends_with(": text does not end in a carriage return") ||
           problem.ends_with(": firstBlock 0 outside the file");
  });
  EXPECT_EQ(read, std::vector<std::string>{}) << Listing(plan);
  const auto after = area.Texts();
  for (const auto& [subject, lines] : sound) {
    const auto found = after.find(subject);
    ASSERT_NE(found, after.end()) << subject << "\n" << Listing(plan);
    EXPECT_EQ(found->second, lines) << subject;
  }
  const RepairPlan again = area.Plan();
  EXPECT_TRUE(again.empty()) << Listing(again);
  EXPECT_TRUE(again.writes.empty());
}

TEST(AreaRepairTest, EveryDamageTheCheckNamesIsRepaired) {
  struct Case {
    const char* what;
    std::function<void(Area&)> damage;
    std::vector<std::string> lost;  // messages whose text the damage took
  };
  const std::vector<Case> cases = {
      {"a number on two records",
       [](Area& a) { a.Patch(kHdrPath, HeaderAt(2, 1), 1); },
       {}},
      {"an identifier on two records",
       [](Area& a) {
         a.Patch(kHdrPath, HeaderAt(1, 5), 77);
         a.Patch(kHdrPath, HeaderAt(3, 5), 77);
       },
       {}},
      {"a highest number behind the messages",
       [](Area& a) { a.Patch(kHdrPath, kInfo + 87, 2); },
       {}},
      {"no first number but a last",
       [](Area& a) { a.Patch(kHdrPath, kInfo + 91, 0); },
       {}},
      {"a message count unlike the messages",
       [](Area& a) {
         a.sim.Damage(testing::NamedDamage("a message count that is wrong"));
       },
       {}},
      // A full block read as its 250 characters: the text as it was.
      {"a text block longer than a block holds",
       [](Area& a) {
         Image msg = a.Bytes(kMsgPath);
         msg.at(BlockAt(a.Get(kHdrPath, HeaderAt(3, 17)), 1)) = 251;
         a.sim.dos.PutFile(kMsgPath, msg);
       },
       {}},
      {"a member's chain back to its first message",
       [](Area& a) {
         a.Patch(kHdrPath, HeaderAt(3, 230), 1);
         a.Patch(kHdrPath, HeaderAt(3, 240), 1);
       },
       {}},
      {"a chain into another member's message",
       [](Area& a) {
         a.Patch(kHdrPath, HeaderAt(2, 230), 3);
         a.Patch(kHdrPath, HeaderAt(2, 240), 3);
       },
       {}},
      {"a message to a member off the member's chain",
       [](Area& a) {
         a.Patch(kHdrPath, HeaderAt(3, 230), 0);
         a.Patch(kHdrPath, HeaderAt(3, 240), 0);
         a.Patch(kMbrPath, kMbrStart + 128 + 57, 3);  // BOB's last
       },
       {}},
      {"a member record naming no message",
       [](Area& a) { a.Patch(kMbrPath, kMbrStart + 53, 40); },
       {}},
      {"free records off the free list",
       [](Area& a) {
         a.Patch(kHdrPath, 8, 0);
         a.Patch(kMsgPath, 8, 0);
       },
       {}},
      {"a free list running into a message",
       [](Area& a) {
         const std::int32_t head = a.Get(kHdrPath, 8);
         a.Patch(kHdrPath, HeaderAt(head, 2), 4);
         a.Patch(kMsgPath, 8, 3);
       },
       {}},
      {"a looping number chain",
       [](Area& a) { a.Patch(kHdrPath, HeaderAt(1, 9), 1); },
       {}},
      {"an index slot naming a free record and one outside the file",
       [](Area& a) {
         a.Patch(kHdrPath, 140 + 4 * 2, a.Get(kHdrPath, 8));
         a.Patch(kHdrPath, 4236 + 4 * 7, 9999);
       },
       {}},
      {"a message in neither index",
       [](Area& a) {
         a.Patch(kHdrPath, 140 + 4 * 4, 0);
         const std::int32_t id = a.Get(kHdrPath, HeaderAt(4, 5));
         a.Patch(kHdrPath, 4236 + 4 * static_cast<std::size_t>(id % 1024), 0);
       },
       {}},
      {"an area chain that skips a message and one that loops",
       [](Area& a) {
         a.Patch(kHdrPath, HeaderAt(2, 202), 4);
         a.Patch(kHdrPath, HeaderAt(2, 236), 4);
         a.Patch(kHdrPath, HeaderAt(5, 202), 2);
         a.Patch(kHdrPath, HeaderAt(5, 236), 2);
       },
       {}},
      {"a text chain into another file's end",
       [](Area& a) { a.Patch(kMsgPath, BlockAt(3, 252), 5000); },
       {"subject 3"}},
      {"a zero-filled record where the file grew without its data",
       [](Area& a) {
         Image hdr = a.Bytes(kHdrPath);
         hdr.resize(hdr.size() + 256, 0);
         a.sim.dos.PutFile(kHdrPath, hdr);
       },
       {}},
      {"a member record marked free but off the list",
       [](Area& a) {
         Image mbr = a.Bytes(kMbrPath);
         mbr.resize(mbr.size() + 128, 0);
         mbr[mbr.size() - 128] = 0xFF;
         a.sim.dos.PutFile(kMbrPath, mbr);
       },
       {}},
      {"a free list that loops",
       [](Area& a) { a.Patch(kHdrPath, HeaderAt(9, 2), 8); },
       {}},
      {"a text running into a free block",
       [](Area& a) {
         a.Patch(kMsgPath, BlockAt(a.Get(kHdrPath, HeaderAt(4, 17)), 252),
                 static_cast<std::uint32_t>(a.Get(kMsgPath, 8)));
       },
       {}},
      {"an area chain out of number order",
       [](Area& a) {
         for (auto [record, field, value] :
              std::vector<std::tuple<std::int32_t, std::size_t, std::uint32_t>>{
                  {1, 202, 3},
                  {1, 236, 3},
                  {3, 198, 1},
                  {3, 202, 2},
                  {3, 236, 2},
                  {2, 198, 3},
                  {2, 202, 4},
                  {2, 236, 4},
                  {4, 198, 2}}) {
           a.Patch(kHdrPath, HeaderAt(record, field), value);
         }
       },
       {}},
      {"a header nothing reaches and without text, as a stopped post leaves it",
       [](Area& a) {
         Image hdr = a.Bytes(kHdrPath);
         const std::int32_t spare = Load32(hdr, 8);
         std::copy_n(
             hdr.begin() + static_cast<std::ptrdiff_t>(HeaderAt(3)), 256,
             hdr.begin() + static_cast<std::ptrdiff_t>(HeaderAt(spare)));
         Store32(hdr, HeaderAt(spare, 1), 7);
         Store32(hdr, HeaderAt(spare, 17), 0);
         Store32(hdr, 8, static_cast<std::uint32_t>(spare + 1));
         a.sim.dos.PutFile(kHdrPath, hdr);
       },
       {}},
      {"a message number in another slot's chain",
       [](Area& a) { a.Patch(kHdrPath, HeaderAt(2, 1), 1029); },
       {}},
      {"a header without a number",
       [](Area& a) { a.Patch(kHdrPath, HeaderAt(5, 1), 0); },
       {}},
      {"no header with a number, and a highest number below 1",
       [](Area& a) {
         for (std::int32_t r = 1; r <= 6; ++r) {
           a.Patch(kHdrPath, HeaderAt(r, 1), 0);
         }
         a.Patch(kHdrPath, kInfo + 87, 0xFFFFFFF0);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area area;
    auto sound = area.Texts();
    for (const std::string& lost : c.lost) sound.erase(lost);
    c.damage(area);
    EXPECT_NE(area.Check(), std::vector<LoggedDamage>{});
    ExpectRepaired(area, sound);
  }
}

TEST(AreaRepairTest, ASoundAreaGivesAnEmptyPlan) {
  struct Case {
    const char* what;
    std::function<void(Area&)> build;
  };
  const std::vector<Case> cases = {
      {"an empty area", [](Area&) {}},
      {"six posts",
       [](Area& a) {
         for (int k = 1; k <= 6; ++k) a.Post(k);
       }},
      // Numbers 1025 and 2049 share slot 1 with message 1, and posts within
      // one minute clash on identifiers, which move down; the growth of
      // both files leaves free lists.
      {"shared slots and free lists",
       [](Area& a) {
         for (int k = 1; k <= 40; ++k) {
           if (k == 20) a.Patch(kHdrPath, kInfo + 87, 1024);
           if (k == 30) a.Patch(kHdrPath, kInfo + 87, 2048);
           a.Post(k);
         }
       }},
      // BOB's messages 1, 3 and 6 chained as 1, 6, 3: the check asks no
      // order of a member's chain, and the repair keeps it.
      {"a member's chain in an order of its own",
       [](Area& a) {
         for (int k = 1; k <= 6; ++k) a.Post(k);
         a.Patch(kMbrPath, kMbrStart + 128 + 57, 3);
         a.Patch(kHdrPath, HeaderAt(1, 230), 6);
         a.Patch(kHdrPath, HeaderAt(1, 240), 6);
         a.Patch(kHdrPath, HeaderAt(6, 226), 1);
         a.Patch(kHdrPath, HeaderAt(6, 230), 3);
         a.Patch(kHdrPath, HeaderAt(6, 240), 3);
         a.Patch(kHdrPath, HeaderAt(3, 226), 6);
         a.Patch(kHdrPath, HeaderAt(3, 230), 0);
         a.Patch(kHdrPath, HeaderAt(3, 240), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area area(0);
    c.build(area);
    ASSERT_EQ(area.Check(), std::vector<LoggedDamage>{});
    const RepairPlan plan = area.Plan();
    EXPECT_TRUE(plan.empty()) << Listing(plan);
    EXPECT_TRUE(plan.writes.empty());
    EXPECT_TRUE(plan.undecided.empty());
  }
  // The shapes the third case claims are there.
  Area area(0);
  cases[2].build(area);
  const testing::MessageBaseReader read = area.Read();
  const testing::ReadHeader* top = read.ByNumber(2049);
  const testing::ReadHeader* middle = read.ByNumber(1025);
  ASSERT_NE(top, nullptr);
  ASSERT_NE(middle, nullptr);
  EXPECT_EQ(area.Get(kHdrPath, 140 + 4), top->record);
  EXPECT_EQ(top->numberChainNext, middle->record);
  EXPECT_EQ(middle->numberChainNext, read.ByNumber(1)->record);
  EXPECT_NE(area.Get(kHdrPath, 8), 0);
  EXPECT_NE(area.Get(kMsgPath, 8), 0);
  EXPECT_EQ(read.headers.size(), 40u);
}

// A post stopped at each of its writes, then the repair: the messages
// before are all there, the one cut short is there whole or not at all,
// and the area takes the next post.
TEST(AreaRepairTest, WhatAStoppedPostLeavesIsRepaired) {
  Area whole(3);
  const int writes = [&] {
    const int before = whole.sim.dos.writeCalls();
    whole.Post(4);
    return whole.sim.dos.writeCalls() - before;
  }();
  const auto all = whole.Texts();
  for (int k = 0; k < writes; ++k) {
    SCOPED_TRACE("stopped before write " + std::to_string(k));
    Area area(3);
    auto sound = area.Texts();
    area.sim.dos.writesLeft = k;
    EXPECT_THROW(area.Post(4), dos::Stop);
    area.sim.dos.writesLeft = -1;
    area.sim.base.CloseMessageBase();
    if (!area.Plan().empty()) ExpectRepaired(area, sound);
    EXPECT_EQ(area.Check(), std::vector<LoggedDamage>{});
    const auto after = area.Texts();
    if (after.count("subject 4") != 0) {
      EXPECT_EQ(after.at("subject 4"), all.at("subject 4"));
    }
    EXPECT_NE(area.Post(5), 0);
    EXPECT_EQ(area.Check(), std::vector<LoggedDamage>{});
  }
}

TEST(AreaRepairTest, ASharedNumberIsRenumberedAboveTheHighestOrFreed) {
  // A post stopped once its header is written (before the index entries)
  // leaves a header with the number the next post takes again.
  Area area(3);
  const int before = area.sim.dos.writeCalls();
  area.Post(4);
  const int writes = area.sim.dos.writeCalls() - before;
  for (bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "with its text" : "without readable text");
    Area cut(3);
    const auto sound = cut.Texts();
    // The first write after which record 4 holds the header: the index
    // entries come next.
    int k = 1;
    for (; k <= writes; ++k) {
      Area probe(3);
      probe.sim.dos.writesLeft = k;
      EXPECT_THROW(probe.Post(4), dos::Stop);
      probe.sim.dos.writesLeft = -1;
      probe.sim.base.CloseMessageBase();
      if (probe.Get(kHdrPath, HeaderAt(4, 1)) == 4) break;
    }
    ASSERT_LE(k, writes);
    cut.sim.dos.writesLeft = k;
    EXPECT_THROW(cut.Post(4), dos::Stop);
    cut.sim.dos.writesLeft = -1;
    cut.sim.base.CloseMessageBase();
    ASSERT_EQ(cut.Get(kHdrPath, 140 + 4 * 4), 0);
    const std::int32_t leftover = 4;
    if (!readable) {
      cut.Patch(kHdrPath, HeaderAt(leftover, 17), 0);
    }
    ASSERT_EQ(cut.Post(5), 5);  // message 4 again, on record 5
    ASSERT_EQ(cut.Get(kHdrPath, HeaderAt(5, 1)), 4);
    ASSERT_EQ(cut.Get(kHdrPath, HeaderAt(leftover, 1)), 4);

    const RepairPlan plan = cut.Plan();
    EXPECT_EQ(plan.counts.renumbered, readable ? 1 : 0);
    EXPECT_EQ(plan.counts.freedHeaders, readable ? 0 : 1);
    EXPECT_EQ(plan.counts.messages, readable ? 5 : 4);
    auto sound5 = cut.Texts();
    if (!readable) sound5.erase("subject 4");
    ExpectRepaired(cut, sound5);
    // The message the indexes reached keeps its number; the leftover gets
    // the next above the highest.
    EXPECT_EQ(cut.Get(kHdrPath, HeaderAt(5, 1)), 4);
    if (readable) {
      EXPECT_EQ(cut.Get(kHdrPath, HeaderAt(leftover, 1)), 5);
      EXPECT_EQ(cut.Get(kHdrPath, kInfo + 87), 5);
    } else {
      EXPECT_EQ(cut.Bytes(kHdrPath).at(HeaderAt(leftover)), 0xFF);
      EXPECT_EQ(cut.Get(kHdrPath, kInfo + 87), 4);
    }
    for (const auto& [subject, lines] : sound) {
      EXPECT_EQ(cut.Texts().at(subject), lines);
    }
  }
}

// A highest number of 2^31 - 1 leaves the next post none (it would take a
// negative one): the check calls it damage, and the repair takes the fewest
// messages at the top down to right after the highest below them, twins
// included, and the highest number with them. The area then takes a post.
TEST(AreaRepairTest, AHighestNumberAtTheTopIsRenumberedDown) {
  constexpr std::uint32_t kTop = 0x7FFFFFFF;
  struct Case {
    const char* what;
    std::function<void(Area&)> damage;
    std::map<std::int32_t, std::int32_t> numbers;  // record -> number after
    std::int32_t highest;
    std::int32_t renumbered;
  };
  const std::vector<Case> cases = {
      {"the information block alone",
       [](Area& a) { a.Patch(kHdrPath, kInfo + 87, kTop); },
       {{1, 1}, {6, 6}},
       6,
       0},
      {"the last message",
       [](Area& a) {
         a.Patch(kHdrPath, HeaderAt(6, 1), kTop);
         a.Patch(kHdrPath, kInfo + 87, kTop);
       },
       {{5, 5}, {6, 6}},
       6,
       1},
      {"the two last messages, one below the top",
       [](Area& a) {
         a.Patch(kHdrPath, HeaderAt(5, 1), kTop - 1);
         a.Patch(kHdrPath, HeaderAt(6, 1), kTop);
         a.Patch(kHdrPath, kInfo + 87, kTop);
       },
       {{4, 4}, {5, 5}, {6, 6}},
       6,
       2},
      {"twins and no number above",
       [](Area& a) {
         a.Patch(kHdrPath, HeaderAt(3, 1), 2);
         a.Patch(kHdrPath, kInfo + 87, kTop);
       },
       {{2, 2}, {3, 7}, {6, 6}},
       7,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area area;
    const auto sound = area.Texts();
    c.damage(area);
    const std::vector<LoggedDamage> found = area.Check();
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const auto& d) {
      return d.text.find("no number is left for the next message") !=
             std::string::npos;
    }));
    const RepairPlan plan = area.Plan();
    EXPECT_EQ(plan.counts.renumbered, c.renumbered) << Listing(plan);
    EXPECT_TRUE(plan.undecided.empty());
    ExpectRepaired(area, sound);
    for (const auto& [record, number] : c.numbers) {
      EXPECT_EQ(area.Get(kHdrPath, HeaderAt(record, 1)), number) << record;
    }
    EXPECT_EQ(area.Get(kHdrPath, kInfo + 87), c.highest);
    EXPECT_EQ(area.Get(kHdrPath, HeaderAt(area.Post(7), 1)), c.highest + 1);
    EXPECT_EQ(area.Check(), std::vector<LoggedDamage>{});
  }
}

// A copy of message 2 that no index reaches, on a record above it: the
// message the indexes reach keeps its number whichever record is lower.
TEST(AreaRepairTest, TheHeaderTheIndexesReachKeepsTheNumber) {
  for (bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "the copy has a text" : "the copy has none");
    Area area;
    const auto sound = area.Texts();
    Image hdr = area.Bytes(kHdrPath);
    const std::int32_t copy = Load32(hdr, 8);  // the free list's head
    ASSERT_GT(copy, 2);
    std::copy_n(hdr.begin() + static_cast<std::ptrdiff_t>(HeaderAt(2)), 256,
                hdr.begin() + static_cast<std::ptrdiff_t>(HeaderAt(copy)));
    testing::StoreText(hdr, HeaderAt(copy, 81), "copy");
    Image msg = area.Bytes(kMsgPath);
    const auto block = static_cast<std::int32_t>((msg.size() - 12) / 256 + 1);
    msg.resize(msg.size() + 256, 0);
    msg[BlockAt(block)] = 1;
    testing::StoreText(msg, BlockAt(block, 1), "copied\r");
    Store32(hdr, HeaderAt(copy, 17),
            readable ? static_cast<std::uint32_t>(block) : 0);
    area.sim.dos.PutFile(kHdrPath, hdr);
    area.sim.dos.PutFile(kMsgPath, msg);

    const RepairPlan plan = area.Plan();
    EXPECT_EQ(plan.counts.renumbered, readable ? 1 : 0);
    EXPECT_EQ(plan.counts.freedHeaders, readable ? 0 : 1);
    // The copy has message 2's identifier too, which message 2 keeps.
    EXPECT_EQ(plan.counts.newIdentifiers, readable ? 1 : 0);
    const std::int32_t id = area.Get(kHdrPath, HeaderAt(2, 5));
    ExpectRepaired(area, sound);
    EXPECT_EQ(area.Get(kHdrPath, HeaderAt(2, 1)), 2);
    EXPECT_EQ(area.Get(kHdrPath, HeaderAt(2, 5)), id);
    if (readable) {
      EXPECT_EQ(area.Get(kHdrPath, HeaderAt(copy, 1)), 7);
      EXPECT_EQ(area.Texts().at("copy"), std::vector<std::string>{"copied"});
    } else {
      EXPECT_EQ(area.Texts().count("copy"), 0u);
    }
  }
}

TEST(AreaRepairTest, ABrokenTextChainKeepsItsReadablePart) {
  Area area;
  // Message 6 spans several blocks; its second block's link goes nowhere.
  const testing::MessageBaseReader read = area.Read();
  const testing::ReadHeader* six = read.ByNumber(6);
  ASSERT_NE(six, nullptr);
  ASSERT_GE(six->blocks.size(), 3u);
  const std::int32_t second = six->blocks[1];
  area.Patch(kMsgPath, BlockAt(second, 252), 777777);
  const RepairPlan plan = area.Plan();
  EXPECT_EQ(plan.counts.cutTexts, 1);
  EXPECT_EQ(plan.counts.freedMsgRecords,
            static_cast<std::int32_t>(six->blocks.size()) - 2);
  const bool named = std::any_of(
      plan.changes.begin(), plan.changes.end(), [&](const RepairChange& c) {
        return c.structure == RepairStructure::Header && c.record == second &&
               plan.FileName(c) == kMsgPath;
      });
  EXPECT_TRUE(named) << Listing(plan);
  auto sound = area.Texts();
  sound.erase("subject 6");
  ExpectRepaired(area, sound);
  const testing::MessageBaseReader repaired = area.Read();
  const testing::ReadHeader* kept = repaired.ByNumber(6);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->blocks, std::vector<std::int32_t>(six->blocks.begin(),
                                                    six->blocks.begin() + 2));
  EXPECT_EQ(kept->stream, testing::ByteVector(six->stream.begin(),
                                              six->stream.begin() + 500));
}

// The last message of the area and of a member's chain name no next record
// once the repair is done, as a post leaves them; the check asks nothing of
// these links, a reader following them would.
TEST(AreaRepairTest, TheLastMessagesNameNoNextRecord) {
  Area area;
  area.Patch(kHdrPath, HeaderAt(6, 236), 2);
  area.Patch(kHdrPath, HeaderAt(6, 240), 3);
  ASSERT_EQ(area.Check(), std::vector<LoggedDamage>{});
  const RepairPlan plan = area.Repair();
  ASSERT_EQ(plan.changes.size(), 2u) << Listing(plan);
  EXPECT_EQ(plan.changes[0].structure, RepairStructure::AreaChain);
  EXPECT_EQ(plan.changes[1].structure, RepairStructure::MemberChain);
  EXPECT_EQ(area.Get(kHdrPath, HeaderAt(6, 236)), 0);
  EXPECT_EQ(area.Get(kHdrPath, HeaderAt(6, 240)), 0);
  EXPECT_EQ(area.Read().Check(), std::vector<std::string>{});
}

// A message reached is a message: a header the indexes and chains reach
// whose first block cannot be read is kept, its text cut to nothing (the
// header's first block 0); one that never had a text (first block 0) is
// kept as it is. Only a header nothing reaches and without a readable text
// is freed.
TEST(AreaRepairTest, AReachedHeaderWithoutAReadableTextIsKept) {
  struct Case {
    const char* what;
    std::uint32_t firstBlock;  // of message 4; 0 keeps none
    bool freeBlock;            // the first block of the free list instead
  };
  const Case cases[] = {
      {"no text at all", 0, false},
      {"a first block outside the file", 4000, false},
      {"a first block of -1", 0xFFFFFFFF, false},
      {"a first block on the free list", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area area;
    auto sound = area.Texts();
    sound.erase("subject 4");
    const std::uint32_t first =
        c.freeBlock ? static_cast<std::uint32_t>(area.Get(kMsgPath, 8))
                    : c.firstBlock;
    area.Patch(kHdrPath, HeaderAt(4, 17), first);
    const RepairPlan plan = area.Plan();
    const bool never = first == 0;
    EXPECT_EQ(plan.counts.freedHeaders, 0);
    EXPECT_EQ(plan.counts.cutTexts, never ? 0 : 1);
    EXPECT_EQ(plan.counts.messages, 6);
    // Its old block, which nothing names now, is made free.
    EXPECT_EQ(plan.counts.freedMsgRecords, 1) << Listing(plan);
    ExpectRepaired(area, sound);
    EXPECT_EQ(area.Read().ByNumber(4)->subject, "subject 4");
    EXPECT_EQ(area.Get(kHdrPath, HeaderAt(4, 17)), 0);
    EXPECT_EQ(area.Bytes(kHdrPath).at(HeaderAt(4)), 0);
  }
  // A copy of message 4 on a free record, which nothing reaches, with a
  // first block outside the file: nothing can show it, and it is freed.
  Area area;
  const auto sound = area.Texts();
  Image hdr = area.Bytes(kHdrPath);
  const std::int32_t copy = Load32(hdr, 8);
  std::copy_n(hdr.begin() + static_cast<std::ptrdiff_t>(HeaderAt(4)), 256,
              hdr.begin() + static_cast<std::ptrdiff_t>(HeaderAt(copy)));
  Store32(hdr, HeaderAt(copy, 1), 40);
  Store32(hdr, HeaderAt(copy, 17), 4000);
  Store32(hdr, 8, static_cast<std::uint32_t>(copy + 1));
  area.sim.dos.PutFile(kHdrPath, hdr);
  const RepairPlan plan = area.Plan();
  EXPECT_EQ(plan.counts.freedHeaders, 1) << Listing(plan);
  EXPECT_EQ(plan.counts.messages, 6);
  ExpectRepaired(area, sound);
  EXPECT_EQ(area.Bytes(kHdrPath).at(HeaderAt(copy)), 0xFF);
}

// A message reached is a message, whatever its first byte and however long
// a block says its text is: both indexes and the chains reach a header
// whose unused first byte is 255 (it reads as free), and a block's length
// of 251 is read as its 250 characters. The repair clears the byte and
// sets the length; the messages and every other text stay as they were.
TEST(AreaRepairTest, AMessageReachedIsKeptWhatever) {
  struct Case {
    const char* what;
    std::function<void(Area&)> damage;
    std::vector<std::string> changed;  // texts that read differently now
  };
  auto length = [](Area& a, std::int32_t block, std::uint8_t value) {
    Image msg = a.Bytes(kMsgPath);
    msg.at(BlockAt(block, 1)) = value;
    a.sim.dos.PutFile(kMsgPath, msg);
  };
  const std::vector<Case> cases = {
      {"a first byte of 255 on a message to a member",
       [](Area& a) {
         Image hdr = a.Bytes(kHdrPath);
         hdr.at(HeaderAt(3)) = 0xFF;
         a.sim.dos.PutFile(kHdrPath, hdr);
       },
       {}},
      {"a full first block whose length says 251",
       [&](Area& a) { length(a, a.Get(kHdrPath, HeaderAt(3, 17)), 251); },
       {}},
      {"a full block in the middle of a chain whose length says 255",
       [&](Area& a) {
         const std::int32_t first = a.Get(kHdrPath, HeaderAt(6, 17));
         length(a, a.Get(kMsgPath, BlockAt(first, 252)), 255);
       },
       {}},
      // A short block read as 250 characters shows what lies behind its
      // text too, as `area` shows it: that message now reads so.
      {"a short block whose length says 251",
       [&](Area& a) { length(a, a.Get(kHdrPath, HeaderAt(2, 17)), 251); },
       {"subject 2"}},
      {"both on one message",
       [&](Area& a) {
         Image hdr = a.Bytes(kHdrPath);
         hdr.at(HeaderAt(6)) = 0xFF;
         a.sim.dos.PutFile(kHdrPath, hdr);
         length(a, a.Get(kHdrPath, HeaderAt(6, 17)), 252);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area area;
    auto sound = area.Texts();
    for (const std::string& subject : c.changed) sound.erase(subject);
    c.damage(area);
    // As `area --body` reads it, before and after.
    std::map<std::string, std::vector<std::string>> shown;
    ASSERT_TRUE(area.sim.Open());
    for (std::int32_t r = 1; r <= 6; ++r) {
      MessageHeader h;
      area.sim.records.ReadRecord(area.sim.base.hdrFile(), r, h.bytes);
      shown[h.subject()] = ReadMessageText(
          area.sim.records, area.sim.base.msgFile(), h.firstBlock(), false);
    }
    area.sim.base.CloseMessageBase();
    EXPECT_NE(area.Check(), std::vector<LoggedDamage>{});
    const RepairPlan plan = area.Plan();
    EXPECT_EQ(plan.counts.freedHeaders, 0) << Listing(plan);
    EXPECT_EQ(plan.counts.cutTexts, 0) << Listing(plan);
    EXPECT_EQ(plan.counts.freedMsgRecords, 0) << Listing(plan);
    EXPECT_EQ(plan.counts.messages, 6);
    ExpectRepaired(area, sound);
    const auto after = area.Texts();
    EXPECT_EQ(after.size(), 6u);
    for (const auto& [subject, lines] : shown) {
      ASSERT_TRUE(after.contains(subject)) << subject;
      EXPECT_EQ(after.at(subject), lines) << subject;
    }
  }
}

// A record that says free and holds no number, which a damaged slot leads
// to, is the free record it says it is: it goes on the free list, and a
// stale chain of it running into a message's text leaves that message as
// sound as it was (not undecided), in one pass.
TEST(AreaRepairTest, AFreeRecordALinkLeadsToIsFreed) {
  for (bool chain : {false, true}) {
    SCOPED_TRACE(chain ? "its chain runs into message 2's text" : "no text");
    Area area;
    const auto sound = area.Texts();
    const std::int32_t spare = area.Get(kHdrPath, 8);
    area.Patch(kHdrPath, 8, 0);  // the free list lost: spare is off it
    Image hdr = area.Bytes(kHdrPath);
    ASSERT_EQ(hdr.at(HeaderAt(spare)), 0xFF);
    Store32(hdr, HeaderAt(spare, 1), 0);  // no number
    if (chain) {
      Store32(hdr, HeaderAt(spare, 17),
              static_cast<std::uint32_t>(Load32(hdr, HeaderAt(2, 17))));
    }
    Store32(hdr, 140 + 4 * 900, static_cast<std::uint32_t>(spare));
    area.sim.dos.PutFile(kHdrPath, hdr);
    EXPECT_NE(area.Check(), std::vector<LoggedDamage>{});
    const RepairPlan plan = area.Plan();
    EXPECT_TRUE(plan.undecided.empty()) << Listing(plan);
    EXPECT_EQ(plan.counts.messages, 6);
    ExpectRepaired(area, sound);
    EXPECT_EQ(area.Texts(), sound);
  }
}

TEST(AreaRepairTest, TwoHeadersNamingOneTextAreLeftAndNamed) {
  Area area;
  const std::int32_t first1 = area.Get(kHdrPath, HeaderAt(1, 17));
  const std::int32_t first2 = area.Get(kHdrPath, HeaderAt(2, 17));
  area.Patch(kHdrPath, HeaderAt(2, 17), static_cast<std::uint32_t>(first1));
  area.Patch(kHdrPath, kInfo + 83, 50);  // and a count to mend beside it
  // The shared chain goes on into a block too long to read, at the end.
  Image msg = area.Bytes(kMsgPath);
  const auto tail = static_cast<std::int32_t>((msg.size() - 12) / 256 + 1);
  msg.resize(msg.size() + 256, 0);
  msg[BlockAt(tail)] = 1;
  msg[BlockAt(tail, 1)] = 251;
  Store32(msg, BlockAt(first1, 252), static_cast<std::uint32_t>(tail));
  area.sim.dos.PutFile(kMsgPath, msg);
  const Image msgBefore = area.Bytes(kMsgPath);
  const RepairPlan plan = area.Repair();
  // Message 2's own block, which nothing names now, may be the rest of a
  // text left undecided: it is kept, not made free.
  ASSERT_EQ(plan.undecided.size(), 3u) << Listing(plan);
  EXPECT_EQ(plan.undecided[0].record, 1);
  EXPECT_EQ(plan.undecided[1].record, 2);
  EXPECT_EQ(plan.undecided[2].file, kMsgPath);
  EXPECT_EQ(plan.counts.freedMsgRecords, 0);
  // Both still name the text, the text is as it was, and the rest is
  // repaired: the check names only the shared block.
  EXPECT_EQ(area.Get(kHdrPath, HeaderAt(1, 17)), first1);
  EXPECT_EQ(area.Get(kHdrPath, HeaderAt(2, 17)), first1);
  const Image msgAfter = area.Bytes(kMsgPath);
  for (const std::int32_t block : {first1, tail, first2}) {
    for (std::size_t at = BlockAt(block); at < BlockAt(block + 1); ++at) {
      ASSERT_EQ(msgAfter.at(at), msgBefore.at(at)) << block;
    }
  }
  EXPECT_EQ(area.Get(kHdrPath, kInfo + 83), 6);
  const std::vector<LoggedDamage> left = area.Check();
  EXPECT_FALSE(left.empty());
  for (const LoggedDamage& d : left) {
    if (d.kind == bbsdata::DamageKind::Leaked) {
      EXPECT_EQ(d.record, first2) << d;
      continue;
    }
    EXPECT_EQ(d.part, "message text in") << d;
  }
  EXPECT_TRUE(area.Plan().empty());
}

// The member tree is not the repair's: its damage is named and left, and
// the rest of the area is repaired (a member the tree lost gets no chain).
TEST(AreaRepairTest, MemberTreeDamageIsNamedAndLeft) {
  struct Case {
    const char* what;
    std::size_t offset;  // in MAIL.MBR; CAROL is the root, DAVE on record 3
    std::uint32_t value;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"a link back to the root", kMbrStart + 256 + 1, 1,
       "left link names record 1, already reached in the tree; left as it "
       "is"},
      {"a member lost from the tree", kMbrStart + 5, 0,
       "neither free nor in the member tree; left as it is"},
      // DAVE renamed "ALAE" with a length byte of 45: the name is read as
      // a search reads it, its 25 characters, not the member's chain ends
      // behind it (which the repair may rewrite); its NULs are shown as
      // every control of a name is.
      {"a name out of order whose length runs past its field",
       kMbrStart + 256 + 17, 45 | 'A' << 8 | 'L' << 16 | 'A' << 24,
       "name \"ALAE" + Repeated("^@", 21) +
           "\" lies after \"CAROL\" (record 1) in the tree but does not sort "
           "after it; left as it is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area area;
    const auto sound = area.Texts();
    area.Patch(kMbrPath, c.offset, c.value);
    area.Patch(kHdrPath, kInfo + 83, 50);
    const std::vector<LoggedDamage> before = area.Check();
    const RepairPlan plan = area.Repair();
    ASSERT_EQ(plan.undecided.size(), 1u) << Listing(plan);
    EXPECT_EQ(plan.undecided[0].file, kMbrPath);
    EXPECT_EQ(plan.undecided[0].record, 3);
    EXPECT_EQ(plan.undecided[0].text, c.named);
    EXPECT_EQ(area.Get(kHdrPath, kInfo + 83), 6);
    EXPECT_EQ(area.Texts(), sound);
    // What the check still finds is the tree's, as it found it before.
    const std::vector<LoggedDamage> after = area.Check();
    EXPECT_FALSE(after.empty());
    for (const LoggedDamage& d : after) {
      EXPECT_NE(std::find(before.begin(), before.end(), d), before.end()) << d;
      EXPECT_EQ(d.file, kMbrPath) << d;
    }
    EXPECT_TRUE(area.Plan().empty());
  }
}

// The files are framed by the host's layout (256 bytes from 8332 for .HDR,
// 256 from 12 for .MSG, 128 from 24 for .MBR): a header that says another
// record size or data start, by one or by more, is named by the check and
// the repair, and the repair writes nothing of the area. Written by the
// header's framing it would write over the records the layout put there.
TEST(AreaRepairTest, AHeaderFramingItsFileOtherwiseLeavesTheAreaAsItIs) {
  struct Case {
    const std::string* path;
    std::size_t at;  // 2: the record size, 4: the data start
    std::int32_t value;
    std::string field;  // as the listing names it
  };
  const std::vector<Case> cases = {
      {&kHdrPath, 2, 250, "record size 250, where the host's layout has 256"},
      {&kHdrPath, 2, 255, "record size 255"},
      {&kHdrPath, 4, 8588, "data start 8588, where the host's layout has 8332"},
      {&kHdrPath, 4, 8333, "data start 8333"},
      {&kMsgPath, 4, 13, "data start 13, where the host's layout has 12"},
      {&kMbrPath, 2, 64, "record size 64, where the host's layout has 128"},
      {&kMbrPath, 2, 127, "record size 127"},
      {&kMbrPath, 4, 25, "data start 25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.path + " " + c.field);
    Area area;
    // Damage to mend beside it, which the repair must not touch either.
    area.Patch(kHdrPath, kInfo + 83, 999);
    Image bytes = area.Bytes(*c.path);
    if (c.at == 2) {
      bytes.at(2) = static_cast<std::uint8_t>(c.value & 0xFF);
      bytes.at(3) = static_cast<std::uint8_t>(c.value >> 8);
    } else {
      Store32(bytes, 4, static_cast<std::uint32_t>(c.value));
    }
    area.sim.dos.PutFile(*c.path, bytes);
    std::map<std::string, Image> before;
    for (const std::string& path : {kHdrPath, kMsgPath, kMbrPath}) {
      before[path] = area.Bytes(path);
    }
    const std::vector<LoggedDamage> found = area.Check();
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const auto& d) {
      return d.file == *c.path && d.text.find(c.field) != std::string::npos;
    })) << ::testing::PrintToString(found);
    const RepairPlan plan = area.Repair();
    EXPECT_TRUE(plan.writes.empty()) << Listing(plan);
    EXPECT_TRUE(plan.changes.empty());
    ASSERT_EQ(plan.undecided.size(), 1u);
    EXPECT_EQ(plan.undecided[0].file, *c.path);
    EXPECT_NE(plan.undecided[0].text.find(c.field), std::string::npos)
        << plan.undecided[0].text;
    EXPECT_EQ(plan.counts.messages, 6);
    for (const auto& [path, image] : before) {
      EXPECT_EQ(area.Bytes(path), image) << path;
    }
  }
}

// A partial record at a file's end (a growth the disk filled in part):
// when nothing names it, the repair cuts the file back to its last whole
// record, and the check is clean; when something does, it is left, with
// what the sysop can do, and so is what depends on it.
TEST(AreaRepairTest, APartialLastRecordIsCutBackUnlessSomethingNamesIt) {
  struct Case {
    const char* what;
    const std::string* path;
    std::uint32_t tail;
    std::function<void(Area&, std::int32_t partial)> name;  // or nothing
  };
  const std::vector<Case> cases = {
      {"the .HDR, nothing naming it", &kHdrPath, 100, nullptr},
      {"the .MSG, nothing naming it", &kMsgPath, 255, nullptr},
      {"the .MBR, nothing naming it", &kMbrPath, 100, nullptr},
      {"the .HDR, an index slot naming it", &kHdrPath, 250,
       [](Area& a, std::int32_t partial) {
         a.Patch(kHdrPath, 140 + 4 * 9, static_cast<std::uint32_t>(partial));
       }},
      {"the .MSG, a text naming it", &kMsgPath, 200,
       [](Area& a, std::int32_t partial) {
         const std::int32_t first = a.Get(kHdrPath, HeaderAt(5, 17));
         a.Patch(kMsgPath, BlockAt(first, 252),
                 static_cast<std::uint32_t>(partial));
       }},
      {"the .MBR, the member tree naming it", &kMbrPath, 60,
       [](Area& a, std::int32_t partial) {
         a.Patch(kMbrPath, kMbrStart + 256 + 1,
                 static_cast<std::uint32_t>(partial));  // DAVE's left link
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area area;
    auto sound = area.Texts();
    Image bytes = area.Bytes(*c.path);
    const std::size_t whole = bytes.size();
    const std::size_t size = *c.path == kMbrPath ? 128 : 256;
    const std::size_t start = *c.path == kHdrPath   ? 8332
                              : *c.path == kMsgPath ? 12
                                                    : 24;
    const auto partial = static_cast<std::int32_t>((whole - start) / size + 1);
    bytes.resize(whole + c.tail, 0x41);
    area.sim.dos.PutFile(*c.path, bytes);
    // (The file's end is the file check's to name: `veltar-bbs check`.)
    if (c.name) {
      c.name(area, partial);
      EXPECT_NE(area.Check(), std::vector<LoggedDamage>{});
    }
    if (!c.name) {
      const RepairPlan plan = area.Plan();
      EXPECT_EQ(plan.counts.cutFiles, 1) << Listing(plan);
      EXPECT_TRUE(plan.undecided.empty());
      const bool told = std::any_of(
          plan.changes.begin(), plan.changes.end(), [&](const auto& change) {
            return change.structure == RepairStructure::FileEnd &&
                   plan.FileName(change) == *c.path &&
                   change.record == partial &&
                   plan.Text(change).find(
                       "a partial record of " + std::to_string(c.tail) +
                       " bytes that nothing names") != std::string_view::npos;
          });
      EXPECT_TRUE(told) << Listing(plan);
      ExpectRepaired(area, sound);
      EXPECT_EQ(area.Bytes(*c.path).size(), whole);
      continue;
    }
    const Image named = area.Bytes(*c.path);
    const RepairPlan plan = area.Repair();
    EXPECT_EQ(plan.counts.cutFiles, 0) << Listing(plan);
    const bool left = std::any_of(
        plan.undecided.begin(), plan.undecided.end(), [&](const auto& u) {
          return u.file == *c.path && u.record == partial &&
                 u.text.find("the file ends in a partial record of " +
                             std::to_string(c.tail) + " bytes, which") == 0 &&
                 u.text.find("truncate -s " + std::to_string(whole + size)) !=
                     std::string::npos &&
                 u.text.find("cut the file back to " + std::to_string(whole) +
                             " bytes") != std::string::npos;
        });
    EXPECT_TRUE(left) << ::testing::PrintToString(plan.undecided);
    EXPECT_EQ(area.Bytes(*c.path).size(), whole + c.tail);
    if (*c.path == kHdrPath) {
      // A header cut short that an index names may be a message: nothing
      // of the area is changed.
      EXPECT_TRUE(plan.writes.empty()) << Listing(plan);
      EXPECT_EQ(area.Bytes(*c.path), named);
    }
    if (*c.path == kMsgPath) {
      // Message 5's text still runs into it, as it did.
      EXPECT_EQ(area.Bytes(*c.path), named);
    }
    EXPECT_TRUE(area.Plan().writes.empty());
  }
  // The bytes of a free member record off the list that would read as a
  // link to the partial one name nothing: it is cut back, in one pass.
  Area area;
  const auto sound = area.Texts();
  Image mbr = area.Bytes(kMbrPath);
  const std::size_t whole = mbr.size() + 128;
  Image free(128, 0);
  free[0] = 0xFF;
  Store32(free, 1, 5);  // record 5: the partial one
  mbr.insert(mbr.end(), free.begin(), free.end());
  mbr.resize(whole + 40, 0x41);
  area.sim.dos.PutFile(kMbrPath, mbr);
  ExpectRepaired(area, sound);
  EXPECT_EQ(area.Bytes(kMbrPath).size(), whole);

  // Nor does the chain of a free header a damaged slot leads to: a free
  // record off the list (its list lost), its first block the partial one.
  Area other;
  Image msg = other.Bytes(kMsgPath);
  const std::size_t wholeMsg = msg.size();
  const auto partial = static_cast<std::int32_t>((wholeMsg - 12) / 256 + 1);
  msg.resize(wholeMsg + 100, 0x41);
  other.sim.dos.PutFile(kMsgPath, msg);
  const std::int32_t spare = other.Get(kHdrPath, 8);
  other.Patch(kHdrPath, 8, 0);
  other.Patch(kHdrPath, HeaderAt(spare, 17),
              static_cast<std::uint32_t>(partial));
  other.Patch(kHdrPath, 140 + 4 * 900, static_cast<std::uint32_t>(spare));
  ExpectRepaired(other, sound);
  EXPECT_EQ(other.Bytes(kMsgPath).size(), wholeMsg);
}

// Records of zeros after a file's last record in use (a growth whose data
// never came, a file extended sparse) are cut off the file, not each given
// a free marker: a large sparse file is not written out.
TEST(AreaRepairTest, ZerosAtAFilesEndAreCutOffNotWritten) {
  for (const std::string* path : {&kHdrPath, &kMsgPath}) {
    SCOPED_TRACE(*path);
    Area area;
    const auto sound = area.Texts();
    Image bytes = area.Bytes(*path);
    const std::size_t whole = bytes.size();
    bytes.resize(whole + 4000 * 256 + 17, 0);
    area.sim.dos.PutFile(*path, bytes);
    const RepairPlan plan = area.Plan();
    EXPECT_EQ(plan.counts.cutFiles, 1) << Listing(plan);
    EXPECT_EQ(plan.counts.freedHdrRecords + plan.counts.freedMsgRecords, 0);
    std::size_t written = 0;
    for (const RepairPlan::Write& w : plan.writes) written += w.size;
    EXPECT_LT(written, 4096u) << Listing(plan);
    ExpectRepaired(area, sound);
    EXPECT_EQ(area.Bytes(*path).size(), whole);
  }
}

// On a multinode system the repair needs the three header locks: without
// them it stops before its first write.
TEST(AreaRepairTest, WithoutTheLocksNothingIsWritten) {
  Area area;
  area.Patch(kHdrPath, kInfo + 83, 50);
  const Image hdr = area.Bytes(kHdrPath);
  ASSERT_TRUE(area.sim.Open());
  area.sim.records.SetMultinode(true);
  EXPECT_THROW((void)PlanAreaRepair(area.sim.base), dos::Stop);
  RepairPlan plan;
  {
    const bbsdata::HeaderLock hdrLock(area.sim.records,
                                      area.sim.base.hdrFile());
    const bbsdata::HeaderLock msgLock(area.sim.records,
                                      area.sim.base.msgFile());
    const bbsdata::HeaderLock mbrLock(area.sim.records,
                                      area.sim.base.mbrFile());
    plan = PlanAreaRepair(area.sim.base);
  }
  ASSERT_FALSE(plan.writes.empty());
  EXPECT_THROW(ApplyAreaRepair(area.sim.base, plan), dos::Stop);
  area.sim.base.CloseMessageBase();
  EXPECT_EQ(area.Bytes(kHdrPath), hdr);
}

// Many of the first test's damages at once: a shared number and
// identifier, a looping member chain and slot chain, the count, the .HDR
// free list lost and message 6's text cut after its first block.
void DamageMuch(Area& a) {
  a.Patch(kHdrPath, HeaderAt(2, 1), 1);   // a shared number
  a.Patch(kHdrPath, HeaderAt(1, 5), 77);  // shared identifiers
  a.Patch(kHdrPath, HeaderAt(3, 5), 77);
  a.Patch(kHdrPath, HeaderAt(3, 230), 1);  // BOB's chain loops
  a.Patch(kHdrPath, HeaderAt(3, 240), 1);
  a.Patch(kHdrPath, HeaderAt(4, 9), 4);  // a looping slot chain
  a.Patch(kHdrPath, kInfo + 83, 999);    // the count
  a.Patch(kHdrPath, 8, 0);               // .HDR list lost
  a.Patch(kMsgPath, BlockAt(a.Get(kHdrPath, HeaderAt(6, 17)), 252), 999);
}

// What a preview lists is what the repair writes: every record a write
// touches is named by a change of that file (a run of records by one), and
// every write before the first record by a change of the file's own blocks
// (its header, the information block, an index slot).
TEST(AreaRepairTest, TheChangesNameEveryWrite) {
  Area area;
  DamageMuch(area);
  area.Patch(kMsgPath, 8, 0);  // the .MSG list lost too
  area.Patch(kMbrPath, kMbrStart + 53, 40);
  const RepairPlan plan = area.Plan();
  const std::map<std::uint8_t, std::pair<std::string, std::uint32_t>> files = {
      {Hdr, {kHdrPath, 8332}}, {Msg, {kMsgPath, 12}}, {Mbr, {kMbrPath, 24}}};
  std::map<std::uint8_t, std::uint32_t> recordSize = {
      {Hdr, 256}, {Msg, 256}, {Mbr, 128}};
  std::set<std::uint8_t> written;
  for (const RepairPlan::Write& w : plan.writes) {
    const auto& [path, dataStart] = files.at(w.file);
    written.insert(w.file);
    auto named = [&](std::int32_t record, int slot) {
      return std::any_of(
          plan.changes.begin(), plan.changes.end(), [&](const RepairChange& c) {
            return plan.FileName(c) == path && c.record <= record &&
                   record < c.record + c.records &&
                   (slot < 0 || c.slot == slot);
          });
    };
    if (w.kind == RepairPlan::WriteKind::Cut) {
      // A file cut back is named by a change of its end, from the first
      // record cut.
      const bool told = std::any_of(
          plan.changes.begin(), plan.changes.end(), [&](const RepairChange& c) {
            return c.structure == RepairStructure::FileEnd &&
                   plan.FileName(c) == path &&
                   dataStart + static_cast<std::uint32_t>(c.record - 1) *
                                   recordSize.at(w.file) ==
                       w.position;
          });
      EXPECT_TRUE(told) << path << " cut to " << w.position;
      continue;
    }
    const auto end = w.position + w.size;
    if (w.position < dataStart) {
      ASSERT_LE(end, dataStart);
      if (w.file != Hdr || w.position < 140) {
        EXPECT_TRUE(named(0, -1)) << path << " at " << w.position;
        continue;
      }
      for (std::uint32_t at = w.position; at < end; at += 4) {
        EXPECT_TRUE(named(0, static_cast<int>((at - 140) / 4 % 1024)))
            << path << " at " << at;
      }
      continue;
    }
    const std::uint32_t size = recordSize.at(w.file);
    for (auto record =
             static_cast<std::int32_t>((w.position - dataStart) / size + 1);
         dataStart + static_cast<std::uint32_t>(record - 1) * size < end;
         ++record) {
      EXPECT_TRUE(named(record, -1)) << path << " record " << record;
    }
  }
  EXPECT_EQ(written, (std::set<std::uint8_t>{Hdr, Msg, Mbr}));
}

// Damage drawn at random (a fixed seed): one to four link fields of any
// structure set to small record or message numbers. Whatever it is, one
// repair leaves nothing for a second, and an area where the repair found
// nothing to leave undecided is one the check finds clean.
TEST(AreaRepairTest, RandomDamageIsRepairedInOnePass) {
  struct Field {
    const std::string* path;
    std::size_t start, stride;  // the first record's field, the record size
    int records;
  };
  const std::vector<Field> fields = [] {
    std::vector<Field> all;
    for (std::size_t at : {1, 5, 9, 13, 17, 198, 202, 226, 230, 236, 240}) {
      all.push_back({&kHdrPath, HeaderAt(1, at), 256, 16});
    }
    all.push_back({&kHdrPath, 8, 0, 1});  // the free list's head
    all.push_back({&kHdrPath, HeaderAt(1, 2), 256, 16});  // a free link
    for (std::size_t at : {83, 87, 91, 95}) {
      all.push_back({&kHdrPath, kInfo + at, 0, 1});
    }
    all.push_back({&kHdrPath, 140, 4, 1024});   // number index slots
    all.push_back({&kHdrPath, 4236, 4, 1024});  // identifier index slots
    all.push_back({&kMsgPath, 8, 0, 1});
    all.push_back({&kMsgPath, BlockAt(1, 252), 256, 16});
    all.push_back({&kMsgPath, BlockAt(1, 2), 256, 16});
    all.push_back({&kMbrPath, kMbrStart + 53, 128, 3});
    all.push_back({&kMbrPath, kMbrStart + 57, 128, 3});
    return all;
  }();
  std::mt19937 random(20270104);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Area area;
    const int patches = 1 + static_cast<int>(random() % 4);
    for (int p = 0; p < patches; ++p) {
      const Field& f = fields[random() % fields.size()];
      const std::size_t at =
          f.start +
          f.stride * (random() % static_cast<std::uint32_t>(f.records));
      const auto value =
          static_cast<std::uint32_t>(random() % 10 == 0 ? 0xFF : random() % 20);
      if (at + 4 <= area.Bytes(*f.path).size()) area.Patch(*f.path, at, value);
    }
    const RepairPlan plan = area.Repair();
    const RepairPlan again = area.Plan();
    EXPECT_TRUE(again.empty()) << Listing(plan) << "then\n" << Listing(again);
    if (plan.undecided.empty()) {
      EXPECT_EQ(area.Check(), std::vector<LoggedDamage>{}) << Listing(plan);
    }
  }
}

// The repair stopped before each of its writes, then repaired again.
TEST(AreaRepairTest, ARepairStoppedAtAnyWriteIsFinishedByTheNext) {
  auto damage = DamageMuch;
  Area model;
  auto sound = model.Texts();
  sound.erase("subject 6");
  damage(model);
  const RepairPlan plan = model.Plan();
  ASSERT_GT(plan.writes.size(), 5u);
  for (int k = 0; k < static_cast<int>(plan.writes.size()); ++k) {
    SCOPED_TRACE("stopped before write " + std::to_string(k));
    Area area;
    damage(area);
    ASSERT_TRUE(area.sim.Open());
    const RepairPlan first = PlanAreaRepair(area.sim.base);
    area.sim.dos.writesLeft = k;
    EXPECT_THROW(ApplyAreaRepair(area.sim.base, first), dos::Stop);
    area.sim.dos.writesLeft = -1;
    area.sim.base.CloseMessageBase();
    ExpectRepaired(area, sound);
    EXPECT_NE(area.Post(7), 0);
    EXPECT_EQ(area.Check(), std::vector<LoggedDamage>{});
  }
}

// The files of an area in a new simulated DOS, then: when the plan is not
// empty, the repair as ExpectRepaired wants it; else the check finds
// nothing and every text of `sound` is there.
void ExpectRepairedFrom(
    const std::map<std::string, Image>& files,
    const std::map<std::string, std::vector<std::string>>& sound) {
  Area area(0);
  for (const auto& [path, bytes] : files) area.sim.dos.PutFile(path, bytes);
  if (!area.Plan().empty()) {
    ExpectRepaired(area, sound);
    return;
  }
  EXPECT_EQ(area.Check(), std::vector<LoggedDamage>{});
  const auto texts = area.Texts();
  for (const auto& [subject, lines] : sound) {
    ASSERT_EQ(texts.count(subject), 1u) << subject;
    EXPECT_EQ(texts.at(subject), lines) << subject;
  }
}

// The power gone before each of the repair's writes, with every set of its
// pending pages: the next repair ends it as the check wants it.
TEST(AreaRepairTest, ARepairCutByAPowerLossIsFinishedByTheNext) {
  Area model;
  auto sound = model.Texts();
  sound.erase("subject 6");
  DamageMuch(model);
  const std::map<std::uint8_t, std::string> paths = {
      {Hdr, kHdrPath}, {Msg, kMsgPath}, {Mbr, kMbrPath}};
  std::map<std::string, Image> damaged;
  for (const auto& [bit, path] : paths) damaged[path] = model.Bytes(path);
  std::vector<testing::FileEvent> events;
  const RepairPlan plan = model.Plan();
  for (const RepairPlan::Write& w : plan.writes) {
    // A run of headers is set on what the file holds there (the damaged
    // file: no write before touches it).
    const Image& file = damaged.at(paths.at(w.file));
    std::span<const std::uint8_t> held;
    if (w.kind == RepairPlan::WriteKind::Headers) {
      held = std::span<const std::uint8_t>(file).subspan(w.position, w.size);
    }
    testing::FileEvent write;
    write.path = paths.at(w.file);
    write.position = w.position;
    write.truncate = w.kind == RepairPlan::WriteKind::Cut;
    if (!write.truncate) write.bytes = plan.Bytes(w, held);
    events.push_back(write);
    if (w.commitAfter) events.push_back({true, false, write.path, 0, {}});
  }
  const std::size_t states =
      testing::ForEachPowerLossState(
          damaged, events,
          [&](const testing::PowerLossState& crash) {
            SCOPED_TRACE(testing::PowerLossTrace(crash, events.size()));
            ExpectRepairedFrom(crash.files, sound);
          })
          .distinct;
  EXPECT_GT(states, plan.writes.size());
}

// A post (to a member, of several blocks) cut by a power loss at each of
// its writes, with every set of its pending pages: the repair keeps every
// message before it, and the one cut short whole or not at all.
TEST(AreaRepairTest, WhatAPowerLossInAPostLeavesIsRepaired) {
  Area area(5);
  const auto sound = area.Texts();
  std::map<std::string, Image> before;
  for (const std::string& path : {kHdrPath, kMsgPath, kMbrPath}) {
    before[path] = area.Bytes(path);
  }
  area.sim.dos.events.clear();
  area.Post(6);  // to BOB, in six blocks
  const auto whole = area.Texts().at("subject 6");
  std::vector<testing::FileEvent> events = area.sim.dos.events;
  for (testing::FileEvent& e : events) {
    e.path = e.path.find(".HDR") != std::string::npos   ? kHdrPath
             : e.path.find(".MSG") != std::string::npos ? kMsgPath
                                                        : kMbrPath;
  }
  const std::size_t writes = static_cast<std::size_t>(
      std::count_if(events.begin(), events.end(),
                    [](const testing::FileEvent& e) { return !e.commit; }));
  ASSERT_GT(writes, 10u);
  const std::size_t states =
      testing::ForEachPowerLossState(
          before, events,
          [&](const testing::PowerLossState& crash) {
            SCOPED_TRACE(testing::PowerLossTrace(crash, events.size()));
            ExpectRepairedFrom(crash.files, sound);
            Area after(0);
            for (const auto& [path, bytes] : crash.files)
              after.sim.dos.PutFile(path, bytes);
            (void)after.Repair();
            const auto texts = after.Texts();
            if (texts.count("subject 6") != 0) {
              EXPECT_EQ(texts.at("subject 6"), whole);
            }
          })
          .distinct;
  EXPECT_GT(states, writes);
}

// Two nodes post into a damaged MAIL while this process repairs it again
// and again under the area's locks: both nodes finish, every message is
// there once, and the area hangs together.
TEST(AreaRepairTest, RepairsBesidePostingNodes) {
  constexpr int kPosts = 15;
  testing::TempDir dir;
  testing::BbsFixture f(dir.path().string());
  f.nodeCount = 3;
  testing::FixtureArea& mail = f.areas.front();
  mail.members = {"ANN", "BOB", "SYSOP NAME"};
  for (int n = 1; n <= 20; ++n) {
    testing::FixtureMessage m;
    m.to = n % 2 == 0 ? "ANN" : "BOB";
    m.subject = "earlier " + std::to_string(n);
    mail.messages.push_back(m);
  }
  f.Write();
  const std::string base = f.AreaBase(mail);
  {
    testing::ByteVector hdr = testing::ReadBytes(base + ".HDR");
    testing::StoreU32(hdr, kInfo + 83, 99);  // the count
    testing::StoreU32(hdr, 140 + 4 * 3, 0);  // message 3 off its slot
    testing::WriteBytes(base + ".HDR", hdr);
  }

  std::vector<testing::ProgramResult> posters(2);
  std::atomic<int> running{2};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < posters.size(); ++i) {
    threads.emplace_back([&, i] {
      posters[i] = testing::RunProgram(testing::ProgramRun{
          VELTAR_POSTER_BINARY,
          dir.path().string(),
          "",
          {},
          120,
          {std::to_string(kPosts), "NODE" + std::to_string(i + 2)}});
      --running;
    });
  }
  const std::filesystem::path home = std::filesystem::current_path();
  int repairs = 0;
  std::vector<bool> emptyPlans;
  auto repair = [&] {
    dos::LinuxDos dos;
    ASSERT_EQ(dos.ChangeFolder(dir.path().string()), dos::kOk);
    {
      run::Startup startup(dos);
      ASSERT_TRUE(startup.bbs.LoadBbsConfig(bbsdata::Config));
      ASSERT_TRUE(startup.records.isMultinode());
      (void)startup.subboards.LoadSubboards();
      MessageBase& area = startup.messages;
      ASSERT_TRUE(area.OpenMessageBase("MAIL", Hdr | Msg | Mbr));
      const bbsdata::HeaderLock hdrLock(startup.records, area.hdrFile());
      const bbsdata::HeaderLock msgLock(startup.records, area.msgFile());
      const bbsdata::HeaderLock mbrLock(startup.records, area.mbrFile());
      ASSERT_TRUE(hdrLock && msgLock && mbrLock);
      const RepairPlan plan = PlanAreaRepair(area);
      ApplyAreaRepair(area, plan);
      emptyPlans.push_back(plan.empty());
      ++repairs;
    }
    std::filesystem::current_path(home);
  };
  while (running > 0) {
    repair();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (std::thread& t : threads) t.join();
  repair();
  ASSERT_GT(repairs, 2);
  EXPECT_FALSE(emptyPlans.front());  // the damage was mended
  EXPECT_TRUE(emptyPlans.back());    // and the posts kept the area sound

  const testing::MessageBaseReader reader(base);
  EXPECT_EQ(reader.Check(), std::vector<std::string>{});
  std::map<std::string, const testing::ReadHeader*> bySubject;
  for (const testing::ReadHeader& h : reader.headers) {
    EXPECT_TRUE(bySubject.emplace(h.subject, &h).second) << h.subject;
  }
  for (int n = 1; n <= 20; ++n) {
    EXPECT_EQ(bySubject.count("earlier " + std::to_string(n)), 1u) << n;
  }
  int posted = 0;
  for (const testing::ProgramResult& poster : posters) {
    EXPECT_EQ(poster.exitCode, 0) << poster.errors;
    std::istringstream lines(poster.errors);
    std::string word, tag, n;
    std::int32_t record = 0, number = 0, id = 0;
    while (lines >> word >> record >> number >> id >> tag >> n) {
      ++posted;
      const auto found = bySubject.find(tag + " " + n);
      ASSERT_NE(found, bySubject.end()) << tag << " " << n;
      EXPECT_EQ(found->second->record, record);
      EXPECT_EQ(found->second->msgNumber, number);
      EXPECT_EQ(
          found->second->lines,
          (std::vector<std::string>{"A message from node " + tag + ".", " "}));
    }
  }
  EXPECT_EQ(posted, 2 * kPosts);
  EXPECT_EQ(reader.headers.size(), std::size_t{20 + 2 * kPosts});
}

}  // namespace
}  // namespace veltar::msgbase
