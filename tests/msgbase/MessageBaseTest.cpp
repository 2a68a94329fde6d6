/*
 * Drives MessageBase against an area of three files held in a simulated DOS and checks each result
 * twice: through the calls themselves and in the raw bytes of the header file. OpenArea writes the
 * file images and opens them, a test then inserts, links or finds headers, and RawChain walks the
 * stored hash chains without using the class under test. The same fixture serves the tests of
 * opening and closing, of the information block and of the random part. Tests share no state,
 * since each builds its own area.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "msgbase/AreaImages.h"
#include "msgbase/MessageBase.h"

namespace veltar::msgbase {
namespace {

using testing::HdrImage;
using testing::Image;
using testing::LoopingChainHdrImage;
using testing::kHdrPath;
using testing::kHdrStart;
using testing::kMbrPath;
using testing::kMsgPath;
using testing::Load32;
using testing::MbrImage;
using testing::MsgImage;
using testing::SimArea;
using testing::Store32;

// Keys of one index chain as the file holds it, read straight from the
// bytes; at most `limit` records, so a looping chain shows as a long list.
std::vector<std::int32_t> RawChain(const Image& hdr, IndexKind kind, int slot,
                                   std::size_t limit = 50) {
  // The number index starts at byte 140 and has 1024 slots of 4 bytes, so the identifier index
  // follows at 140 + 4096 = 4236. A slot holds the record number of the chain's head, or 0 when
  // the chain is empty.
  const std::size_t index = kind == IndexKind::ByNumber ? 140 : 4236;
  const std::size_t key = kind == IndexKind::ByNumber ? 1 : 5;
  const std::size_t link = kind == IndexKind::ByNumber ? 9 : 13;
  std::vector<std::int32_t> keys;
  std::int32_t record = Load32(hdr, index + 4 * static_cast<std::size_t>(slot));
  while (record != 0 && keys.size() < limit) {
    // Record numbers count from 1 because 0 ends a chain; record 3 therefore starts 512 bytes
    // after kHdrStart.
    const std::size_t at =
        kHdrStart + static_cast<std::size_t>(record - 1) * 256;
    keys.push_back(Load32(hdr, at + key));
    record = Load32(hdr, at + link);
  }
  return keys;
}

MessageHeader HeaderWith(std::int32_t number, std::int32_t id) {
  MessageHeader header;
  header.setMsgNumber(number);
  header.setMsgId(id);
  return header;
}

// An area with BOB as its one member. Tests that call InsertHeader name the target record
// themselves, so they ask for headerRecords up front; tests of LinkHeader start from 0 and let the
// call find a record. The constructor uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a
// constructor.
struct OpenArea : SimArea<> {
  explicit OpenArea(std::int32_t headerRecords = 0) {
    const Image mbr = MbrImage({"BOB"});
    Put(HdrImage(headerRecords), MsgImage(), &mbr);
    EXPECT_TRUE(Open());
  }
  // Returned by value, so a snapshot taken before a call stays as it was while later writes change
  // the file.
  Image Hdr() const { return dos.FileBytes(kHdrPath); }
};

TEST(HashIndexTest, SharedSlotChainRunsNewestFirstWhateverTheInsertOrder) {
  for (IndexKind kind : {IndexKind::ByNumber, IndexKind::ById}) {
    // All three leave 5 when divided by 1024 and so share slot 5. They start in ascending order
    // because next_permutation stops after the last ordering; from here it visits all six.
    std::array<std::int32_t, 3> keys{5, 1029, 2053};
    do {
      SCOPED_TRACE(::testing::Message()
                   << "kind " << static_cast<int>(kind) << " order " << keys[0]
                   << "," << keys[1] << "," << keys[2]);
      OpenArea area(3);
      for (std::int32_t r = 1; r <= 3; ++r) {
        MessageHeader header;
        // Record r takes the key at position r - 1, so record order and key order differ in most
        // rounds and a chain sorted by record number would fail.
        SetHeaderKey(header, kind, keys[static_cast<std::size_t>(r - 1)]);
        ASSERT_TRUE(area.base.InsertHeader(header, kind, r));
      }
      const Image hdr = area.Hdr();
      EXPECT_EQ(RawChain(hdr, kind, 5),
                (std::vector<std::int32_t>{2053, 1029, 5}));
      // The other index was not touched.
      const IndexKind other =
          kind == IndexKind::ByNumber ? IndexKind::ById : IndexKind::ByNumber;
      for (int slot = 0; slot < 1024; ++slot) {
        ASSERT_TRUE(RawChain(hdr, other, slot).empty()) << slot;
      }

      // The slot read and one record per chain step up to the key.
      struct Lookup {
        std::int32_t key;
        bool found;
        int reads;
      };
      // The chain is 2053, 1029, 5. Key 3077 also falls in slot 5 but exceeds the head, so the
      // search stops after the slot and one record: 2 reads. Key -1019 is taken as unsigned, lands
      // in slot 5 too and is below every key, so all three records are read: 4. Slot 6 is empty
      // and costs only its own read.
      for (const Lookup& lookup :
           {Lookup{1029, true, 3}, Lookup{5, true, 4}, Lookup{2053, true, 2},
            Lookup{3077, false, 2}, Lookup{-1019, false, 4},
            Lookup{6, false, 1}}) {
        MessageHeader found;
        const int before = area.dos.readCalls();
        const std::int32_t record =
            area.base.FindHeader(kind, lookup.key, found);
        EXPECT_EQ(area.dos.readCalls() - before, lookup.reads) << lookup.key;
        if (lookup.found) {
          ASSERT_NE(record, 0) << lookup.key;
          EXPECT_EQ(HeaderKey(found, kind), lookup.key);
          const auto position = std::find(keys.begin(), keys.end(), lookup.key);
          EXPECT_EQ(record, position - keys.begin() + 1);
        } else {
          EXPECT_EQ(record, 0) << lookup.key;
        }
      }
    } while (std::next_permutation(keys.begin(), keys.end()));
  }
}

// The chain holds 2053, 1029 and 5, so the three attempts meet their equal at the tail, in the
// middle and at the head. Comparing the whole file shows that the spare record 4 stays unwritten
// as well as the links.
TEST(HashIndexTest, EqualKeyIsRefusedAndNothingIsWritten) {
  OpenArea area(4);
  for (std::int32_t r = 1; r <= 3; ++r) {
    MessageHeader header = HeaderWith(1024 * (r - 1) + 5, r);
    ASSERT_TRUE(area.base.InsertHeader(header, IndexKind::ByNumber, r));
  }
  const Image before = area.Hdr();
  for (std::int32_t key : {5, 1029, 2053}) {
    MessageHeader header = HeaderWith(key, 99);
    EXPECT_FALSE(area.base.InsertHeader(header, IndexKind::ByNumber, 4)) << key;
    EXPECT_EQ(area.Hdr(), before) << key;
  }
}

TEST(HashIndexTest, NegativeKeyFromDamagedFileUsesSlotWithinIndex) {
  OpenArea area(1);
  // In C++ a signed -1 % 1024 is -1, which would address the four bytes before the index. The slot
  // has to be computed from the unsigned value.
  MessageHeader header = HeaderWith(-1, 7);
  ASSERT_TRUE(area.base.InsertHeader(header, IndexKind::ByNumber, 1));
  // -1 read as unsigned is 0xFFFFFFFF, whose slot is 1023.
  EXPECT_EQ(RawChain(area.Hdr(), IndexKind::ByNumber, 1023),
            std::vector<std::int32_t>{-1});
  MessageHeader found;
  EXPECT_EQ(area.base.FindHeader(IndexKind::ByNumber, -1, found), 1);
}

TEST(HashIndexTest, LoopingChainEndsWalksAndInsertCutsTheLoop) {
  SimArea<> area;
  Image hdr = LoopingChainHdrImage();
  const Image mbr = MbrImage({});
  area.Put(hdr, MsgImage(), &mbr);
  ASSERT_TRUE(area.Open());

  // Each walk that comes round says so once, naming the record whose link
  // closes the loop; one that stops before it says nothing.
  const std::string loop =
      "veltar: Damaged number chain in C:\\BBS\\MAIL\\MAIL.HDR: loop closed at "
      "record 2\n";
  MessageHeader found;
  // 3077 is larger than the head of the descending chain, so the search ends at the first record
  // and does not meet the loop. Key 5 is smaller than each key in it and has to go all the way
  // round.
  EXPECT_EQ(area.base.FindHeader(IndexKind::ByNumber, 3077, found), 0);
  EXPECT_EQ(area.dos.diagnostics(), "");
  EXPECT_EQ(area.base.FindHeader(IndexKind::ByNumber, 5, found), 0);
  EXPECT_EQ(area.dos.diagnostics(), loop);

  // A larger key still goes to the head; a smaller one ends the chain.
  area.dos.ClearConsole();
  MessageHeader small = HeaderWith(5, 1);
  // The new record 3 takes the place of the link that closed the loop, so the insert repairs the
  // chain as it goes and the later search for 5 runs without a diagnostic.
  EXPECT_EQ(area.base.LinkHeader(small, 0), 3);
  EXPECT_EQ(area.dos.diagnostics(), loop);
  const Image after = area.dos.FileBytes(kHdrPath);
  EXPECT_EQ(RawChain(after, IndexKind::ByNumber, 5),
            (std::vector<std::int32_t>{2053, 1029, 5}));
  area.dos.ClearConsole();
  EXPECT_EQ(area.base.FindHeader(IndexKind::ByNumber, 5, found), 3);
  EXPECT_EQ(area.dos.diagnostics(), "");
}

TEST(HashIndexTest, LinkOutsideTheFileEndsTheRunWithReadError) {
  // One link points past a file of one record, the other below the first record. Key 5 is smaller
  // than the stored 2053, so the search has to follow the link in both cases.
  for (std::int32_t link : {99, -5}) {
    SCOPED_TRACE(link);
    SimArea<> area;
    Image hdr = HdrImage(1);
    Store32(hdr, 140 + 4 * 5, 1);
    Store32(hdr, kHdrStart + 1, 2053);
    Store32(hdr, kHdrStart + 9, static_cast<std::uint32_t>(link));
    const Image mbr = MbrImage({});
    area.Put(hdr, MsgImage(), &mbr);
    ASSERT_TRUE(area.Open());
    MessageHeader found;
    // The halt arrives as a thrown dos::Stop. Without the failure placed after the call, a search
    // that simply returned would pass unnoticed.
    try {
      (void)area.base.FindHeader(IndexKind::ByNumber, 5, found);
      ADD_FAILURE() << "no halt";
    } catch (const dos::Stop& stop) {
      EXPECT_FALSE(stop.runError) << "a run-error stop, not a halt";
      EXPECT_EQ(stop.exitCode, 2);
    }
    EXPECT_NE(area.dos.console().find("READ Error "), std::string::npos);
    EXPECT_NE(area.dos.console().find(" on file " + kHdrPath),
              std::string::npos);
  }
}

TEST(LinkHeaderTest, ClashMovesNumberUpAndIdentifierDown) {
  OpenArea area;
  MessageHeader ten = HeaderWith(10, 500);
  MessageHeader eleven = HeaderWith(11, 499);
  ASSERT_EQ(area.base.LinkHeader(ten, 0), 1);
  ASSERT_EQ(area.base.LinkHeader(eleven, 0), 2);

  // Each key settles on its own. Number 10 is taken, 11 is taken, 12 is free; identifier 500 is
  // taken, 499 is taken, 498 is free. The caller's header is changed to match, so callers must
  // read the keys back after the call.
  MessageHeader header = HeaderWith(10, 500);
  header.setSubject("clash");
  const std::int32_t record = area.base.LinkHeader(header, 0);
  ASSERT_EQ(record, 3);
  EXPECT_EQ(header.msgNumber(), 12);
  EXPECT_EQ(header.msgId(), 498);

  // The record holds the settled keys, and both indexes find it by them.
  const Image hdr = area.Hdr();
  const std::size_t at = kHdrStart + 2 * 256;
  EXPECT_EQ(Load32(hdr, at + 1), 12);
  EXPECT_EQ(Load32(hdr, at + 5), 498);
  EXPECT_EQ(testing::LoadText(hdr, at + 81), "clash");
  MessageHeader found;
  EXPECT_EQ(area.base.FindHeader(IndexKind::ByNumber, 12, found), 3);
  EXPECT_EQ(area.base.FindHeader(IndexKind::ById, 498, found), 3);
  EXPECT_EQ(area.base.FindHeader(IndexKind::ByNumber, 10, found), 1);
  EXPECT_EQ(area.base.FindHeader(IndexKind::ById, 500, found), 1);
}

// Numbers rise and identifiers fall without a repeat, so no clash interferes. Twenty distinct
// records with lowest 1 and highest 20 can only be 1 to 20, without a gap or a record handed out
// twice.
TEST(LinkHeaderTest, TakesNewRecordsFromTheFreeList) {
  OpenArea area;
  std::set<std::int32_t> records;
  for (std::int32_t n = 1; n <= 20; ++n) {
    MessageHeader header = HeaderWith(n, 1000 - n);
    records.insert(area.base.LinkHeader(header, 0));
  }
  EXPECT_EQ(records.size(), 20u);
  EXPECT_EQ(*records.begin(), 1);
  EXPECT_EQ(*records.rbegin(), 20);
}

TEST(OpenMessageBaseTest, OpensTheThreeFilesOfTheArea) {
  OpenArea area;
  EXPECT_EQ(area.base.hdrFile().file.name, kHdrPath);
  EXPECT_EQ(area.base.msgFile().file.name, kMsgPath);
  EXPECT_EQ(area.base.mbrFile().file.name, kMbrPath);
  EXPECT_EQ(area.dos.openHandleCount(), 3u);
  const Image hdr = area.Hdr();
  EXPECT_TRUE(std::equal(area.base.areaInfo().bytes.begin(),
                         area.base.areaInfo().bytes.end(), hdr.begin() + 12));
}

// A failed open does not undo itself: the two files that did open keep their handles until
// CloseMessageBase is called.
TEST(OpenMessageBaseTest, MissingMemberFileLeavesTheOthersOpen) {
  SimArea<> area;
  area.Put(HdrImage(), MsgImage(), nullptr);
  EXPECT_FALSE(area.Open());
  EXPECT_TRUE(area.base.hdrFile().isOpen());
  EXPECT_TRUE(area.base.msgFile().isOpen());
  EXPECT_FALSE(area.base.mbrFile().isOpen());
  EXPECT_EQ(area.dos.openHandleCount(), 2u);
  area.base.CloseMessageBase();
  EXPECT_FALSE(area.base.hdrFile().isOpen());
  EXPECT_FALSE(area.base.msgFile().isOpen());
  EXPECT_EQ(area.dos.openHandleCount(), 0u);
}

// Asking again for the text or member file of the open area leaves the other files alone. Asking
// for the header file alone closes the other two, which leaves one handle instead of three.
TEST(OpenMessageBaseTest, OnlyHeaderOpenClosesWhatWasOpen) {
  struct Case {
    std::uint8_t set;
    bool hdrOpen, msgOpen, mbrOpen;
  };
  for (const Case& c :
       {Case{Msg, true, true, true}, Case{Mbr, true, true, true},
        Case{Hdr, true, false, false}}) {
    SCOPED_TRACE(static_cast<int>(c.set));
    OpenArea area;
    EXPECT_TRUE(area.base.OpenMessageBase("MAIL", c.set));
    EXPECT_EQ(area.base.hdrFile().isOpen(), c.hdrOpen);
    EXPECT_EQ(area.base.msgFile().isOpen(), c.msgOpen);
    EXPECT_EQ(area.base.mbrFile().isOpen(), c.mbrOpen);
    // No handle is left behind by opening a file again.
    EXPECT_EQ(area.dos.openHandleCount(),
              static_cast<std::size_t>(c.hdrOpen + c.msgOpen + c.mbrOpen));
  }
}

// A request that includes the header file gives up the files already open even though the new area
// is not found. A request without it fails and leaves the current area as it was.
TEST(OpenMessageBaseTest, UnknownAreaOpensNothing) {
  {
    OpenArea area;
    EXPECT_FALSE(area.base.OpenMessageBase("NEWS", Hdr | Msg | Mbr));
    EXPECT_FALSE(area.base.hdrFile().isOpen());
    EXPECT_FALSE(area.base.msgFile().isOpen());
    EXPECT_FALSE(area.base.mbrFile().isOpen());
    EXPECT_EQ(area.dos.openHandleCount(), 0u);
  }
  {
    OpenArea area;
    EXPECT_FALSE(area.base.OpenMessageBase("NEWS", Msg));
    EXPECT_TRUE(area.base.hdrFile().isOpen());
    EXPECT_EQ(area.dos.openHandleCount(), 3u);
  }
}

TEST(OpenMessageBaseTest, FilesCloseAndReleaseLocksWithTheirMessageBase) {
  OpenArea area;
  // The fixture's own files are closed first, so the handle and lock counts at the end concern
  // only the inner message base.
  area.base.CloseMessageBase();
  area.records.SetMultinode(true);
  {
    MessageBase base(area.records, area.subboards, 1);
    ASSERT_TRUE(base.OpenMessageBase("MAIL", Hdr | Msg | Mbr));
    ASSERT_TRUE(area.records.LockRecordFile(base.hdrFile()));
    // The second lock on the same file nests: the DOS still sees one. Leaving the scope must
    // release it although no unlock was called and the depth is two.
    ASSERT_TRUE(area.records.LockRecordFile(base.hdrFile()));
    ASSERT_TRUE(area.records.LockRecordFile(base.mbrFile()));
    EXPECT_EQ(area.dos.HeldLockCount(kHdrPath), 1);
  }
  EXPECT_EQ(area.dos.HeldLockCount(kHdrPath), 0);
  EXPECT_EQ(area.dos.HeldLockCount(kMbrPath), 0);
  EXPECT_EQ(area.dos.openHandleCount(), 0u);
}

TEST(AreaInfoTest, WriteGoesBackToItsPlaceAndKeepsHostBytes) {
  OpenArea area;
  const Image before = area.Hdr();
  // Four different byte values, so a swapped byte order or a shifted field would show in the
  // comparison. The field lies 87 bytes into the block, which itself starts at byte 12.
  area.base.areaInfo().setHighestNumber(0x01020304);
  area.base.WriteAreaInfo();
  Image expected = before;
  Store32(expected, 12 + 87, 0x01020304);
  EXPECT_EQ(area.Hdr(), expected);
  // The copy in memory is cleared first; otherwise the check after ReadAreaInfo would pass without
  // anything being read.
  area.base.areaInfo().setHighestNumber(0);
  area.base.ReadAreaInfo();
  EXPECT_EQ(area.base.areaInfo().highestNumber(), 0x01020304);
}

TEST(RandomPartTest, SpreadsOverTheRangeAndFollowsTheSeed) {
  // Each call builds a new area from the seed, so a sequence starts from its beginning and equal
  // seeds can be compared. With 2000 draws over 128 values each comes up about 15 times on
  // average, enough for none to be missing.
  auto draw = [](std::uint32_t seed) {
    SimArea<> area(seed);
    std::vector<int> values;
    for (int i = 0; i < 2000; ++i) values.push_back(area.base.NextRandomPart());
    return values;
  };
  const std::vector<int> first = draw(12345);
  EXPECT_EQ(draw(12345), first);
  EXPECT_NE(draw(54321), first);
  EXPECT_LE(*std::max_element(first.begin(), first.end()), 127);
  // The numbers spread over the whole range.
  EXPECT_EQ(std::set<int>(first.begin(), first.end()).size(), 128u);
}

}  // namespace
}  // namespace veltar::msgbase
