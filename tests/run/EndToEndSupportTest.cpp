// The folder builder and the message area reader that the whole-run tests
// rely on: a reader that misses broken links would let program faults pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/BbsFixture.h"
#include "support/MessageBaseReader.h"
#include "support/TempDir.h"

namespace veltar::testing {
namespace {

// Tests the test support itself: stored lines are expanded, a built area is written to a temporary
// folder and read back, the same area is damaged one field at a time, and the user file's name
// tree is walked. Both area tests share AreaFixture, and the damage offsets and expected numbers
// are worked out from its members, messages and spare records, so changing it means reworking
// them. The builder must write the folder before a reader opens it.
std::string Text(std::initializer_list<int> bytes) {
  std::string text;
  for (int b : bytes) text += static_cast<char>(b);
  return text;
}

TEST(MessageBaseReaderTest, DecompressesStoredLines) {
  struct Case {
    std::string stored;
    std::string line;
  };
  // Plain text and the empty line come back unchanged, and the spaces that end "trail " and begin
  // " lead" must survive.
  const std::vector<Case> cases = {
      {Text({6, 28, 150, 100}), "the end"},
      {"abc", "abc"},
      {Text({1, 4, 97, 98}), "aaaab"},
      {Text({120, 1, 5, 97}), "xaaaaa"},
      {Text({2, 97, 1, 0, 226}), "a" + std::string(13, ' ') + "b"},
      {Text({2, 97, 160, 98}), "a  b"},
      {Text({4, 116, 114, 97, 21, 32}), "trail "},
      {Text({6, 142, 97, 100}), " lead"},
      {Text({2, 1, 173, 248}), std::string(32, '-') + " x"},
      {Text({4, 15, 3, 31}), "CRthing"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MessageBaseReader::DecompressLine(c.stored), c.line) << c.line;
}

// An area with earlier messages over several blocks, two members (one with
// mail), spare free records in both files.
BbsFixture AreaFixture(const TempDir& dir) {
  BbsFixture f(dir.path().string());
  FixtureArea& area = f.areas.front();
  area.members = {"ZED", "ANNA", "MIKE"};
  area.spareHdrRecords = 3;
  area.spareMsgRecords = 2;
  // Odd i gives messages 2 and 4 to "anna", in small letters although the member is ANNA, so the
  // member's chain must be matched without regard to case. The first lines are 40, 140, 240, 340
  // and 440 characters long.
  for (int i = 0; i < 5; ++i) {
    FixtureMessage m;
    m.to = i % 2 ? "anna" : "SOMEBODY ELSE";
    m.lines = {std::string(40 + 100 * i, 'a' + static_cast<char>(i)), "",
               "end"};
    area.messages.push_back(m);
  }
  area.messages[3].number = 1029;  // shares a slot with message 5
  area.messages[4].number = 5;
  // 2053 and 1029 both leave 5 when divided by 1024, so messages 5 and 3 fall into one id slot and
  // need a chain link between them.
  area.messages[4].id = 1029 + 1024;
  area.messages[2].id = 1029;
  f.areas.push_back(NamedArea("MAILBOX"));
  return f;
}

TEST(MessageBaseReaderTest, FixtureAreaReadsBackAndChecksClean) {
  TempDir dir;
  BbsFixture f = AreaFixture(dir);
  f.Write();
  MessageBaseReader reader(f.AreaBase(f.areas.front()));
  ASSERT_EQ(reader.error(), "");
  EXPECT_EQ(reader.Check(), std::vector<std::string>{});
  ASSERT_EQ(reader.headers.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(reader.headers[i].lines, f.areas.front().messages[i].lines);
  EXPECT_EQ(reader.headers[4].blocks.size(), 2u);  // 440 + 1 + 4 bytes
  const ReadMember* anna = reader.Member("ANNA");
  ASSERT_NE(anna, nullptr);
  // The chain holds numbers, not records: ANNA's second message is in record 4 but is numbered
  // 1029.
  EXPECT_EQ(anna->firstToNumber, 2);
  EXPECT_EQ(anna->lastToNumber, 1029);
  EXPECT_EQ(reader.Member("MIKE")->lastToNumber, 0);
  // The last message in the area's order is number 5, though the highest number is 1029, so the
  // two fields cannot be confused unnoticed.
  EXPECT_EQ(reader.info.lastNumber, 5);
  EXPECT_EQ(reader.info.highestNumber, 1029);

  const MessageBaseReader fromBytes(reader.hdr, reader.msg, reader.mbr);
  EXPECT_EQ(fromBytes.Check(), std::vector<std::string>{});
  EXPECT_EQ(fromBytes.headers.size(), 5u);

  MessageBaseReader empty(f.AreaBase(f.areas.back()));
  EXPECT_EQ(empty.Check(), std::vector<std::string>{});
  EXPECT_TRUE(empty.headers.empty());
}

TEST(MessageBaseReaderTest, CheckFindsBrokenLinks) {
  TempDir dir;
  BbsFixture f = AreaFixture(dir);
  f.Write();
  const std::string base = f.AreaBase(f.areas.front());
  const MessageBaseReader clean(base);
  // Records count from 1 and the first header starts at byte 8332, so field 202 of record 2 lies
  // at 8332 + 256 + 202 = 8790.
  auto hdrAt = [&](std::int32_t record, std::size_t field) {
    return 8332 + static_cast<std::size_t>(record - 1) * 256 + field;
  };
  struct Corruption {
    const char* what;
    char file;  // 'H', 'M' or 'B'
    std::size_t offset;
    std::uint32_t value;
  };
  // At 250 text bytes to a block the five messages take 1, 1, 1, 2 and 2 blocks, so block 8 is the
  // first spare one.
  const std::vector<Corruption> corruptions = {
      {"number slot emptied", 'H', 140 + 4 * 5, 0},
      {"id chain link dropped", 'H', hdrAt(5, 13), 0},
      {"nextNumber wrong", 'H', hdrAt(2, 202), 4},
      {"prevNumber wrong", 'H', hdrAt(3, 198), 0},
      {"nextToRecord wrong", 'H', hdrAt(2, 240), 1},
      {"firstBlock on a free block", 'H', hdrAt(1, 17), 8},
      {"lastNumber wrong", 'H', 12 + 95, 1029},
      {"messageCount wrong", 'H', 12 + 83, 4},
      {"text chain loops", 'M', 12 + 256 * 5 + 252, 5},
      {"free list loops", 'M', 12 + 256 * 7 + 2, 8},
      {"member chain end wrong", 'B', 24 + 128 + 57, 2},
      {"members outside the tree", 'B', 12, 2},  // root: a leaf
      // Records too short for what the reader looks at in them.
      {"header records of 100 bytes", 'H', 2, 100},
      {"text blocks of 8 bytes", 'M', 2, 8},
  };
  for (const Corruption& c : corruptions) {
    std::string path = base + (c.file == 'H'   ? ".HDR"
                               : c.file == 'M' ? ".MSG"
                                               : ".MBR");
    ByteVector bytes = ReadBytes(path);
    // Kept so that the file can be put back after the check; otherwise a later case could pass on
    // an earlier one's damage.
    ByteVector original = bytes;
    StoreU32(bytes, c.offset, c.value);
    WriteBytes(path, bytes);
    EXPECT_FALSE(MessageBaseReader(base).Check().empty()) << c.what;
    WriteBytes(path, original);
  }
  // Shows that every file was restored and that the complaints came from the damage alone.
  EXPECT_EQ(MessageBaseReader(base).Check(), std::vector<std::string>{});
}

TEST(BbsFixtureTest, UserFileIsABalancedNameTreeWithFiller) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  f.users = {{"MIKE", {126, 3, 4}},
             {"ANNA", {91, 7, 4}},
             {"ZED", {0, 0, 0}},
             {"BOB", {26, 12, 29}},
             {"Carl", {99, 1, 1}}};
  f.Write();
  ByteVector file = ReadBytes(f.File("USER.SL2"));
  ASSERT_EQ(file.size(), 24u + 5 * 256);
  EXPECT_NE(file[0], 0);
  EXPECT_NE(file[1], 0);
  EXPECT_EQ(LoadU16(file, 2), 256);
  EXPECT_EQ(LoadU32(file, 4), 24u);
  std::vector<std::string> order;
  int depth = 0, maxDepth = 0;
  // Walks left link, name, right link, so a correct tree yields the names in sorted order. The
  // lambda takes itself as a parameter because it cannot call itself by name.
  auto walk = [&](auto&& self, std::uint32_t r) -> void {
    if (r == 0) return;
    // Stops at a link beyond the five records before it is used to read outside the file.
    ASSERT_LE(r, 5u);
    maxDepth = std::max(maxDepth, ++depth);
    ByteVector record = RecordBytes(file, static_cast<std::int32_t>(r));
    self(self, LoadU32(record, 1));
    order.push_back(LoadCounted(record, 17, 60));
    self(self, LoadU32(record, 5));
    --depth;
  };
  walk(walk, LoadU32(file, 12));
  EXPECT_EQ(order,
            (std::vector<std::string>{"ANNA", "BOB", "Carl", "MIKE", "ZED"}));
  // Two levels hold at most three names, so five need at least three.
  EXPECT_EQ(maxDepth, 3);
  // Records keep the order of f.users, not the sorted one: BOB is fourth.
  ByteVector bob = RecordBytes(file, 4);
  EXPECT_EQ(bob[215], 26);
  // The year is stored as given, 26 and not 126.
  EXPECT_EQ(bob[216], 12);
  EXPECT_EQ(bob[217], 29);
  // The profile starts here, 13 bytes before the year; filler that is not zero makes an unwanted
  // overwrite show up.
  EXPECT_NE(bob[202], 0);
}

}  // namespace
}  // namespace veltar::testing
