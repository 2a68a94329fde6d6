/*
 * Posts messages into a simulated area of three files (.HDR for headers and indexes, .MSG for
 * text, .MBR for members) and judges the outcome by the raw file bytes. A fixture builds the
 * files, opens the area and posts; a checker then walks the header file by fixed offsets, apart
 * from the posting code, and returns the chains it found. Further tests record the writes, commits
 * and locks of a post and compare their order, since that order decides what a stop halfway leaves
 * behind. The rest damage a file, hold a lock or guard a record first, and expect either a post
 * that links around the damage or one that changes no byte.
 */
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/NameTree.h"
#include "msgbase/AreaImages.h"
#include "msgbase/Posting.h"
#include "simdos/RecordingDos.h"

namespace veltar::msgbase {
namespace {

using testing::HdrImage;
using testing::Image;
using testing::kHdrPath;
using testing::kHdrStart;
using testing::kMbrPath;
using testing::kMsgPath;
using testing::Load32;
using testing::LoadText;
using testing::MbrImage;
using testing::MsgImage;
using testing::SimArea;

// Offset of the information block in the .HDR file. The tests read four 32-bit counters behind it:
// the message count at +83, the highest number handed out at +87, and the first and last number of
// the area chain at +91 and +95.
constexpr std::size_t kInfo = testing::kInfo;

// Raises the ASCII letters a to z and leaves other bytes, such as 0xC4, as they are. It builds
// expected values without calling the name handling under test.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// What a message base holds, read from the file bytes, with every link
// checked on the way: both hash indexes hold every header once, in
// descending order per slot; the area chain and each member's chain run
// forwards through numbers and records and backwards through numbers.
struct AreaState {
  // Message number to header record, counted from 1. It is filled by scanning the records
  // themselves, so the chain walks can be held against something other than the indexes.
  std::map<std::int32_t, std::int32_t> recordOfNumber;
  // Message numbers in the order the forward links give them, starting at the information block's
  // first number.
  std::vector<std::int32_t> areaChain;
  // Keyed by the name as the member file stores it. A member without mail has no entry, so a test
  // can compare the whole map and list just the members it posted to.
  std::map<std::string, std::vector<std::int32_t>> memberChains;
};

// Works in three passes that build on one another: scan the records for headers in use, follow
// both indexes and demand that they reach exactly those headers, then walk the area chain and the
// member chains by number. Failures are reported with EXPECT and ADD_FAILURE because a function
// that returns a value cannot use ASSERT, so the caller gets a state back even from a broken area.
AreaState CheckArea(const Image& hdr, const Image& mbr) {
  AreaState state;
  // The record size is a little-endian 16-bit value in the file's own head: bytes 0 and 1 give
  // 256.
  const std::size_t size = static_cast<std::size_t>(hdr[2] | hdr[3] << 8);
  const auto count = static_cast<std::int32_t>((hdr.size() - kHdrStart) / size);
  auto at = [&](std::int32_t record) {
    // Records count from 1, because 0 means "no record" in the links. Record 1 lies at kHdrStart
    // and, with 256-byte records, record 3 lies 512 bytes further. Calling this with 0 would wrap
    // round, so test a link for 0 first.
    return kHdrStart + static_cast<std::size_t>(record - 1) * size;
  };
  std::set<std::int32_t> headers;
  std::set<std::int32_t> ids;
  for (std::int32_t r = 1; r <= count; ++r) {
    if (hdr[at(r)] == 0xFF) continue;  // free record
    headers.insert(r);
    // A free record is skipped above because its fields are no message's. For one in use, the
    // number lies at +1 and the identifier at +5; emplace and insert report a value already seen
    // through their second member.
    EXPECT_TRUE(state.recordOfNumber.emplace(Load32(hdr, at(r) + 1), r).second)
        << "number used twice, record " << r;
    EXPECT_TRUE(ids.insert(Load32(hdr, at(r) + 5)).second)
        << "identifier used twice, record " << r;
  }

  // Kind 0 is the index by number, kind 1 the one by identifier. Their fields lie four bytes apart
  // in a header, which is why one loop serves both: key at +1 or +5, link to the next record of
  // the slot at +9 or +13.
  for (std::size_t kind = 0; kind < 2; ++kind) {
    std::set<std::int32_t> reached;
    for (std::uint32_t slot = 0; slot < 1024; ++slot) {
      // Each index is a table of 1024 four-byte slots, 4096 bytes in all, the first at 140. Slot 3
      // of the identifier index is therefore read at 140 + 4096 + 12 = 4248.
      std::int32_t record = Load32(hdr, 140 + 4096 * kind + 4 * slot);
      // One more than the largest 32-bit key, so that the first key of a slot passes the strict
      // comparison whatever its value. This needs the 64-bit type.
      std::int64_t previous = std::int64_t{INT32_MAX} + 1;
      while (record != 0) {
        EXPECT_TRUE(headers.count(record)) << "index names record " << record;
        // The set spans all slots of one index, so a record reached from two slots fails just like
        // one that loops within a slot. Leaving here also keeps a record number that is no header
        // from being used as an offset into the image.
        if (!reached.insert(record).second || !headers.count(record)) {
          ADD_FAILURE() << "index " << kind << " slot " << slot << " loops";
          break;
        }
        const std::int32_t key = Load32(hdr, at(record) + 1 + 4 * kind);
        // The key goes to unsigned before the modulo because a signed remainder can be negative:
        // -1 % 1024 is -1, while 0xFFFFFFFF % 1024 is slot 1023.
        EXPECT_EQ(static_cast<std::uint32_t>(key) % 1024, slot);
        EXPECT_LT(key, previous) << "slot " << slot << " not descending";
        previous = key;
        record = Load32(hdr, at(record) + 9 + 4 * kind);
      }
    }
    EXPECT_EQ(reached, headers) << "index " << kind << " incomplete";
  }

  // Follows a chain of numbers; prev, next and next-record field offsets.
  auto walk = [&](std::int32_t first, std::size_t prevField,
                  std::size_t nextField, std::size_t recordField) {
    std::vector<std::int32_t> numbers;
    std::int32_t previous = 0;
    for (std::int32_t n = first; n != 0;) {
      // A sound chain holds no more numbers than there are headers, so a longer list must be going
      // round; the bound ends the walk instead of letting the test hang.
      if (!state.recordOfNumber.count(n) || numbers.size() > headers.size()) {
        ADD_FAILURE() << "chain names missing number " << n << " or loops";
        break;
      }
      const std::size_t here = at(state.recordOfNumber[n]);
      // The backward link is a number alone, without a record. The first message must hold 0 here
      // and each later one the number just left, so a single forward walk checks both directions.
      EXPECT_EQ(Load32(hdr, here + prevField), previous) << "at " << n;
      numbers.push_back(n);
      previous = n;
      n = Load32(hdr, here + nextField);
      const std::int32_t nextRecord = Load32(hdr, here + recordField);
      EXPECT_EQ(nextRecord, n == 0 ? 0 : state.recordOfNumber[n]) << n;
    }
    return numbers;
  };

  // Offsets 198, 202 and 236 are the area chain's previous number, next number and next record.
  // The recipient chain further down uses 226, 230 and 240 in the same header, which lets one walk
  // serve both.
  state.areaChain = walk(Load32(hdr, kInfo + 91), 198, 202, 236);
  const std::int32_t last = Load32(hdr, kInfo + 95);
  // The stored last number must be the one the walk ended on, and 0 when the area has no chain.
  EXPECT_EQ(state.areaChain.empty() ? 0 : state.areaChain.back(), last);

  // Member records of 128 bytes follow a 24-byte head, so member 2 starts at 24 + 128 = 152.
  // Within a record the name lies at +17, the first message to the member at +53 and the newest at
  // +57.
  const std::size_t memberCount = (mbr.size() - 24) / 128;
  for (std::size_t m = 0; m < memberCount; ++m) {
    const std::size_t member = 24 + m * 128;
    const std::string name = LoadText(mbr, member + 17);
    const std::int32_t firstTo = Load32(mbr, member + 53);
    const std::int32_t lastTo = Load32(mbr, member + 57);
    std::vector<std::int32_t> chain = walk(firstTo, 226, 230, 240);
    EXPECT_EQ(chain.empty() ? 0 : chain.back(), lastTo) << name;
    for (std::int32_t n : chain) {
      // The header keeps the recipient as the poster typed it ("bob"), while the member file holds
      // capitals, hence the conversion. This catches a message hung on the wrong member's chain
      // even when its links are in order.
      EXPECT_EQ(Upper(LoadText(hdr, at(state.recordOfNumber[n]) + 51)), name);
    }
    if (!chain.empty()) state.memberChains[name] = chain;
  }
  return state;
}

// Posts stamped with this date and time get the same bits from MakeMessageId above the low seven.
// The checker still demands that no identifier is used twice, so posting has to tell such messages
// apart.
constexpr bbsdata::PackedDate kDate{126, 12, 22};
constexpr bbsdata::PackedTime kTime{14, 30};

// An opened area in which the default members sit on records 1 to 3, BOB on 2. The default header
// claims 7 messages although none is stored and no number was handed out, so a post that set the
// count instead of adding to it would show.
struct Area : SimArea<> {
  explicit Area(const std::vector<std::string>& members = {"CAROL", "BOB",
                                                           "DAVE"},
                Image hdr = HdrImage(0, 7)) {
    const Image mbr = MbrImage(members);
    Put(hdr, MsgImage(), &mbr);
    EXPECT_TRUE(Open());
  }

  // Returns the new header record, or 0 when nothing was posted. `out` gets the header as
  // PostMessage left it, with the number, identifier and links it filled in, and `refusal` tells
  // why a post was turned down. An empty `text` gives a list without lines.
  std::int32_t Post(const std::string& to, const std::vector<std::string>& text,
                    MessageHeader* out = nullptr,
                    dos::Status* refusal = nullptr) {
    MessageLines lines;
    ClearMessageLines(lines);
    for (const std::string& line : text) AddMessageLine(lines, line);
    MessageHeader header;
    header.setFromName("SYSOP");
    header.setToName(to);
    header.setSubject("Subject for " + to);
    header.setPostedDate(kDate);
    header.setPostedTime(kTime);
    const std::int32_t record = PostMessage(base, lines, header, refusal);
    if (out != nullptr) *out = header;
    return record;
  }

  // These return copies of the bytes on the simulated disk, so an image taken before a post stays
  // as it was and can be compared afterwards.
  Image Hdr() const { return dos.FileBytes(kHdrPath); }
  Image Msg() const { return dos.FileBytes(kMsgPath); }
  Image Mbr() const { return dos.FileBytes(kMbrPath); }
  AreaState State() const { return CheckArea(Hdr(), Mbr()); }
  // An empty list stands for a message the number index does not find. Whether the text is stored
  // compressed comes from the area's information block, as it does for a reader.
  std::vector<std::string> Text(std::int32_t number) {
    MessageHeader header;
    if (base.FindHeader(IndexKind::ByNumber, number, header) == 0) return {};
    return ReadMessageText(records, base.msgFile(), header.firstBlock(),
                           base.areaInfo().compressText() != 0);
  }
};

// Cuts out one header record, counted from 1. It assumes 256-byte records and a record inside the
// file; it checks neither.
Image Record(const Image& hdr, std::int32_t record) {
  const auto from = hdr.begin() + kHdrStart + (record - 1) * 256;
  return Image(from, from + 256);
}

// The expected values show the packing: the low five bits of year - 87 from bit 27, month from 23,
// day from 18, hour from 13, minute from 7, random part below. The first case is 0x40000000 +
// 0x800000 + 0x3C0000 + 0x1A000 + 0x1680 = 0x40BDB680. A result with bit 31 set is negated.
TEST(MakeMessageIdTest, PacksDateTimeAndRandomPart) {
  struct Case {
    bbsdata::PackedDate date;
    bbsdata::PackedTime time;
    std::uint8_t random;
    std::uint32_t expected;
  };
  // Fields of the first case: 8 (95 - 87), 1, 15, 13, 45, 0. The second
  // packs year bits 19 (10 - 87) and so bit 31, and the identifier is the
  // negation of 0x9B7AFD85. The third is a year of this century (126 - 87
  // = 39, low bits 7). The last packs to 0x80000000, whose negation is
  // itself; it must not overflow.
  for (const Case& c : {
           Case{{95, 1, 15}, {13, 45}, 0, 0x40BDB680u},
           Case{{10, 6, 30}, {23, 59}, 5, 0x6485027Bu},
           Case{{126, 12, 22}, {14, 30}, 127, 0x3E59CF7Fu},
           Case{{103, 0, 0}, {0, 0}, 0, 0x80000000u},
       }) {
    MessageHeader header;
    header.setPostedDate(c.date);
    header.setPostedTime(c.time);
    EXPECT_EQ(static_cast<std::uint32_t>(MakeMessageId(header, c.random)),
              c.expected)
        << static_cast<int>(c.date.year);
  }
}

// The cases cover either letter case, a name that is merely the start of a stored one (BO, BOBB)
// and must not match, and the cut at 25 characters: the 26-letter alphabet finds record 4, whose
// name ends at Y.
TEST(FindMemberTest, FindsTheCapitalNameByTheFirst25Characters) {
  Area area({"MIKE", "BOB", "ZELDA", "ABCDEFGHIJKLMNOPQRSTUVWXY", "BOBBY"});
  struct Case {
    std::string name;
    std::int32_t record;
  };
  for (const Case& c :
       {Case{"BOB", 2}, Case{"bob", 2}, Case{"Bobby", 5}, Case{"ZELDA", 3},
        Case{"MIKE", 1}, Case{"BO", 0}, Case{"BOBB", 0}, Case{"ZZ", 0},
        Case{"", 0}, Case{"abcdefghijklmnopqrstuvwxyz", 4}}) {
    MemberRecord member;
    EXPECT_EQ(FindMember(area.base, c.name, member), c.record) << c.name;
    if (c.record != 0) {
      EXPECT_EQ(member.memberName(), Upper(c.name.substr(0, 25)));
    }
  }
}

// The result is the way to go from the stored name to reach the key. The 0xC4 case fixes that
// bytes compare as unsigned: 196 is greater than 'Z' (90) and goes right, whereas a signed char
// would be -60 and go left.
TEST(CompareMemberNamesTest, ComparesBytesWithPrefixFirst) {
  struct Case {
    std::string key, stored;
    std::uint8_t expected;
  };
  for (const Case& c :
       {Case{"BOB", "BOB", bbsdata::match}, Case{"BO", "BOB", bbsdata::goLeft},
        Case{"BOB", "BO", bbsdata::goRight},
        Case{"ANN", "BOB", bbsdata::goLeft},
        Case{"\xC4RGER", "ZED", bbsdata::goRight},
        Case{"", "A", bbsdata::goLeft}}) {
    MemberRecord key, stored;
    key.setMemberName(c.key);
    stored.setMemberName(c.stored);
    EXPECT_EQ(CompareMemberNames(key.bytes, stored.bytes), c.expected)
        << c.key << " / " << c.stored;
  }
}

TEST(PostMessageTest, FirstPostsStartAndExtendTheChains) {
  Area area;
  const Image hdrBefore = area.Hdr();
  const Image mbrBefore = area.Mbr();

  MessageHeader first;
  const std::int32_t r1 = area.Post("bob", {"Hello Bob.", "Line two."}, &first);
  ASSERT_NE(r1, 0);
  EXPECT_EQ(area.dos.console(), "Saving.");
  EXPECT_EQ(first.msgNumber(), 1);
  EXPECT_EQ(first.prevNumber(), 0);
  EXPECT_EQ(first.nextNumber(), 0);
  EXPECT_EQ(first.nextRecord(), 0);
  // Masking off the random seven bits works because this date packs to a positive value: 126 - 87
  // = 39, whose low five bits are 7, leaves bit 31 clear. With a year that sets the bit, the
  // negation would borrow into the higher bits and the comparison could fail.
  EXPECT_EQ(first.msgId() & ~127, MakeMessageId(first, 0));
  EXPECT_EQ(first.threadRootId(), first.msgId());
  EXPECT_EQ(first.lastReplyId(), first.msgId());
  EXPECT_EQ(first.parentId(), 0);
  EXPECT_EQ(first.threadPrevId(), 0);
  EXPECT_EQ(first.threadNextId(), 0);
  EXPECT_EQ(first.prevToNumber(), 0);
  EXPECT_EQ(first.nextToNumber(), 0);
  EXPECT_EQ(first.nextToRecord(), 0);
  EXPECT_EQ(first.replyCount(), 0);
  // The caller's header is what was written.
  Image hdr = area.Hdr();
  EXPECT_EQ(Record(hdr, r1), Image(first.bytes.begin(), first.bytes.end()));

  // The information block: counters moved, every other byte as it was.
  EXPECT_EQ(Load32(hdr, kInfo + 83), 8);  // messageCount 7 + 1
  EXPECT_EQ(Load32(hdr, kInfo + 87), 1);
  EXPECT_EQ(Load32(hdr, kInfo + 91), 1);
  EXPECT_EQ(Load32(hdr, kInfo + 95), 1);
  for (std::size_t i = 0; i < 128; ++i) {
    // Bytes 83 to 98 are the four counters checked above, four bytes each. Anything else in the
    // block belongs to the area's settings and has to survive the rewrite.
    if (i >= 83 && i < 99) continue;
    EXPECT_EQ(hdr[kInfo + i], hdrBefore[kInfo + i]) << "info byte " << i;
  }
  EXPECT_EQ(hdr[0], 0x5A);
  EXPECT_EQ(hdr[1], 0xA5);

  // BOB (record 2) now names message 1 as first and last; nothing else of
  // the member file changed.
  Image mbrExpected = mbrBefore;
  // Building the expected file from the old one and comparing it whole also catches a write to
  // another member or to the file's head.
  testing::Store32(mbrExpected, 24 + 128 + 53, 1);
  testing::Store32(mbrExpected, 24 + 128 + 57, 1);
  EXPECT_EQ(area.Mbr(), mbrExpected);

  MessageHeader second;
  const std::int32_t r2 = area.Post("BOB", {"Again."}, &second);
  ASSERT_NE(r2, 0);
  EXPECT_NE(r2, r1);
  EXPECT_EQ(second.msgNumber(), 2);
  EXPECT_EQ(second.prevNumber(), 1);
  EXPECT_EQ(second.prevToNumber(), 1);
  hdr = area.Hdr();
  // The second post must go back to the first header and fill in its forward links, both number
  // and record. Both posts are to BOB, so message 1 is the neighbour on the area chain and on the
  // recipient chain at once.
  const std::size_t at1 = kHdrStart + static_cast<std::size_t>(r1 - 1) * 256;
  EXPECT_EQ(Load32(hdr, at1 + 202), 2);   // nextNumber
  EXPECT_EQ(Load32(hdr, at1 + 236), r2);  // nextRecord
  EXPECT_EQ(Load32(hdr, at1 + 230), 2);   // nextToNumber
  EXPECT_EQ(Load32(hdr, at1 + 240), r2);  // nextToRecord
  EXPECT_EQ(Load32(hdr, kInfo + 83), 9);
  EXPECT_EQ(Load32(hdr, kInfo + 91), 1);
  EXPECT_EQ(Load32(hdr, kInfo + 95), 2);

  ASSERT_NE(area.Post("Carol", {"For Carol."}), 0);
  const AreaState state = area.State();
  EXPECT_EQ(state.areaChain, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(state.memberChains,
            (std::map<std::string, std::vector<std::int32_t>>{{"BOB", {1, 2}},
                                                              {"CAROL", {3}}}));
  EXPECT_EQ(area.Text(1),
            (std::vector<std::string>{"Hello Bob.", "Line two."}));
  EXPECT_EQ(area.Text(3), std::vector<std::string>{"For Carol."});
  EXPECT_EQ(area.dos.console(), "Saving.Saving.Saving.");
}

// An empty name, an unknown one and the mere start of a member's name must all end the same way:
// the message joins the area chain, no member record is written and the header's recipient links
// stay 0.
TEST(PostMessageTest, NoMemberRecipientLeavesMemberFileAlone) {
  for (const std::string to : {"", "NOBODY", "BO"}) {
    SCOPED_TRACE(to);
    Area area;
    const Image mbrBefore = area.Mbr();
    ASSERT_NE(area.Post("BOB", {"one"}), 0);
    const Image mbrAfterFirst = area.Mbr();
    // Shows that a post to a member does change the file; without it, the equality below would
    // also hold if member records were never written.
    ASSERT_NE(mbrAfterFirst, mbrBefore);
    MessageHeader header;
    ASSERT_NE(area.Post(to, {"two"}, &header), 0);
    EXPECT_EQ(area.Mbr(), mbrAfterFirst);
    EXPECT_EQ(header.prevToNumber(), 0);
    EXPECT_EQ(header.nextToNumber(), 0);
    EXPECT_EQ(header.nextToRecord(), 0);
    EXPECT_EQ(area.State().areaChain, (std::vector<std::int32_t>{1, 2}));
  }
}

TEST(PostMessageTest, LoopingMemberTreeLeavesOnlyTheRecipientChainOut) {
  // CAROL (the root) has DAVE on her left, and DAVE has CAROL on his: the
  // search for BOB goes round and never reaches him.
  Image mbr = MbrImage({"CAROL", "BOB", "DAVE"});
  // The left link lies at +1 of a member record. Record 1 now leads to 3 and record 3 back to 1,
  // and BOB sorts before both names, so the search keeps going left. With three records in the
  // file, a fourth step proves a loop.
  testing::Store32(mbr, 24 + 1, 3);
  testing::Store32(mbr, 24 + 2 * 128 + 1, 1);
  SimArea<> area;
  area.Put(HdrImage(0, 7), MsgImage(), &mbr);
  ASSERT_TRUE(area.Open());
  const Image hdrBefore = area.dos.FileBytes(kHdrPath);

  const std::string damage =
      "veltar: Damaged name tree in C:\\BBS\\MAIL\\MAIL.MBR: search passed 4 "
      "records; name taken as not found\n";
  // The second round shows that the damage does not wear off or pile up: the post again succeeds,
  // prints the same single line and gets the next number.
  for (std::int32_t n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    area.dos.ClearConsole();
    MessageLines lines;
    ClearMessageLines(lines);
    AddMessageLine(lines, "text");
    MessageHeader header;
    header.setToName("BOB");
    ASSERT_NE(PostMessage(area.base, lines, header), 0);
    // The line waits for the console's "Saving." line to end.
    EXPECT_EQ(area.dos.console(), "Saving.");
    EXPECT_EQ(area.dos.diagnostics(), "");
    area.dos.EndConsole();
    EXPECT_EQ(area.dos.merged(), "Saving.\n" + damage);
    EXPECT_EQ(area.dos.diagnostics(), damage);
    EXPECT_EQ(header.msgNumber(), n);
    EXPECT_EQ(header.prevToNumber(), 0);
    EXPECT_EQ(header.nextToRecord(), 0);
  }
  // The area is whole: both messages chained, the counters moved on; the
  // member file is untouched.
  const Image hdr = area.dos.FileBytes(kHdrPath);
  EXPECT_EQ(CheckArea(hdr, mbr).areaChain, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(Load32(hdr, kInfo + 83), 9);
  EXPECT_EQ(Load32(hdr, kInfo + 87), 2);
  EXPECT_EQ(area.dos.FileBytes(kMbrPath), mbr);
  EXPECT_NE(hdr, hdrBefore);
}

TEST(PostMessageTest, NewHeaderIsWholeBeforeItsNeighboursNameIt) {
  // BOB has mail (message 1) and CAROL's message 2 ends the area chain: the
  // post of message 3 to BOB rewrites both, and BOB's member record. A stop
  // at any point must never leave a neighbour naming a header that is not
  // yet written in full.
  SimArea<testing::RecordingDos> area;
  const Image mbr = MbrImage({"CAROL", "BOB", "DAVE"});
  area.Put(HdrImage(), MsgImage(), &mbr);
  ASSERT_TRUE(area.Open());
  auto post = [&](const std::string& to) {
    MessageLines lines;
    ClearMessageLines(lines);
    AddMessageLine(lines, "text for " + to);
    MessageHeader header;
    header.setToName(to);
    header.setPostedDate(kDate);
    header.setPostedTime(kTime);
    const std::int32_t record = PostMessage(area.base, lines, header);
    EXPECT_NE(record, 0);
    return std::make_pair(record, header);
  };
  const std::int32_t bobsFirst = post("BOB").first;
  const std::int32_t carols = post("CAROL").first;
  area.dos.events.clear();
  const auto [record, header] = post("BOB");
  ASSERT_EQ(header.prevNumber(), 2);
  ASSERT_EQ(header.prevToNumber(), 1);

  const std::vector<testing::FileEvent>& events = area.dos.events;
  // Index of the first or last recorded event that touches a header record, or -1. The test takes
  // the last write of the new header and the first write of each neighbour, which is the strictest
  // pairing: no neighbour may be touched until the new header has its final bytes.
  auto recordWrite = [&](std::int32_t r, bool last) {
    const auto from = static_cast<std::uint32_t>(kHdrStart + (r - 1) * 256);
    std::ptrdiff_t found = -1;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].path == kHdrPath && events[i].Touches(from, 256)) {
        found = static_cast<std::ptrdiff_t>(i);
        if (!last) break;
      }
    }
    return found;
  };
  const std::ptrdiff_t whole = recordWrite(record, true);
  ASSERT_GE(whole, 0);
  EXPECT_EQ(events[static_cast<std::size_t>(whole)].bytes,
            Image(header.bytes.begin(), header.bytes.end()));
  // A neighbour that was not written at all gives -1 and fails here as well, since `whole` is
  // known to be 0 or more.
  EXPECT_GT(recordWrite(carols, false), whole);
  EXPECT_GT(recordWrite(bobsFirst, false), whole);
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].path == kMbrPath) {
      EXPECT_GT(static_cast<std::ptrdiff_t>(i), whole);
    }
  }
  const AreaState state =
      CheckArea(area.dos.FileBytes(kHdrPath), area.dos.FileBytes(kMbrPath));
  EXPECT_EQ(state.areaChain, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(state.memberChains.at("BOB"), (std::vector<std::int32_t>{1, 3}));
}

TEST(PostMessageTest, EveryRecordIsOnTheDiskBeforeAWriteNamesIt) {
  // After two posts both files have free records, so these posts take
  // their records from the free lists. Each file's writes and commits are
  // labelled in order, runs of one label counted.
  SimArea<testing::RecordingDos> area;
  const Image mbr = MbrImage({"CAROL", "BOB", "DAVE"});
  area.Put(HdrImage(), MsgImage(), &mbr);
  ASSERT_TRUE(area.Open());
  auto post = [&](const std::string& to, std::size_t lineCount) {
    MessageLines lines;
    ClearMessageLines(lines);
    for (std::size_t i = 0; i < lineCount; ++i) {
      AddMessageLine(lines, std::string(200, static_cast<char>('a' + i)));
    }
    MessageHeader header;
    header.setToName(to);
    header.setPostedDate(kDate);
    header.setPostedTime(kTime);
    const std::int32_t record = PostMessage(area.base, lines, header);
    EXPECT_NE(record, 0);
    return std::make_pair(record, header);
  };
  post("BOB", 1);
  post("CAROL", 1);

  using Runs = std::vector<std::pair<std::string, int>>;
  struct Case {
    std::size_t lines;  // of 201 bytes each
    int blocks;
    int neighbourWrites;  // the area's last and BOB's newest, or one for both
  };
  // The order of the cases matters. In the first, CAROL's message 2 ends the area chain while
  // BOB's newest is message 1, so two headers are rewritten. That post then is both the area's
  // last and BOB's newest, which leaves the second case one neighbour. Its four lines make 804
  // bytes; a block has room for 250 between its two leading bytes and the link at 252, so four
  // blocks are needed.
  for (const Case& c : {Case{1, 1, 2}, Case{4, 4, 1}}) {
    SCOPED_TRACE(c.lines);
    area.dos.events.clear();
    const auto [record, header] = post("BOB", c.lines);
    const auto from =
        static_cast<std::uint32_t>(kHdrStart + (record - 1) * 256);
    Runs runs;
    for (const testing::FileEvent& event : area.dos.events) {
      // Labels an event by file and by the range it touches. In the .HDR the tests run in file
      // order: head, information block, indexes, then the new record; whatever is left counts as a
      // neighbour, so a stray write to another header would lengthen that run and fail.
      std::string label;
      if (event.path == kMsgPath) {
        label = event.commit           ? "msg commit"
                : event.Touches(0, 12) ? "msg header"
                                       : "msg block";
      } else if (event.path == kMbrPath) {
        label = event.commit ? "mbr commit" : "mbr record";
      } else if (event.commit) {
        label = "hdr commit";
      } else if (event.Touches(0, 12)) {
        label = "hdr header";
      } else if (event.Touches(12, 128)) {
        label = "hdr info";
      } else if (event.Touches(140, kHdrStart - 140)) {
        label = "hdr index";
      } else if (event.Touches(from, 256)) {
        label = "hdr new";
        // Holds for each write into the new record, so the header reaches the file finished and is
        // not filled in by later writes.
        EXPECT_EQ(event.bytes, Image(header.bytes.begin(), header.bytes.end()));
      } else {
        label = "hdr neighbour";
      }
      if (runs.empty() || runs.back().first != label) {
        runs.emplace_back(label, 0);
      }
      ++runs.back().second;
    }
    // Taken records are on the disk before anything is written into them,
    // the text before the header, the header before the index entries and
    // the neighbours' forward links (which lead to it, together), those
    // before the member record and the information block that name the new
    // one as the last, and the whole post before the next one starts.
    EXPECT_EQ(runs, (Runs{{"msg header", c.blocks},
                          {"msg commit", 1},
                          {"msg block", c.blocks},
                          {"msg commit", 1},
                          {"hdr header", 1},
                          {"hdr commit", 1},
                          {"hdr new", 1},
                          {"hdr commit", 1},
                          {"hdr index", 2},
                          {"hdr neighbour", c.neighbourWrites},
                          {"hdr commit", 1},
                          {"mbr record", 1},
                          {"mbr commit", 1},
                          {"hdr info", 1},
                          {"hdr commit", 1}}));
  }
  const AreaState state =
      CheckArea(area.dos.FileBytes(kHdrPath), area.dos.FileBytes(kMbrPath));
  EXPECT_EQ(state.areaChain, (std::vector<std::int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(state.memberChains.at("BOB"), (std::vector<std::int32_t>{1, 3, 4}));
}

TEST(PostMessageTest, BlocksNamingTheNewNumberLinkNothingToItself) {
  // The information block's last number and BOB's newest both name message
  // 1, which is the number the next post gets: damaged, as no message 1 was
  // handed out yet.
  Image hdr = HdrImage(0, 7);
  testing::Store32(hdr, kInfo + 95, 1);
  Image mbr = MbrImage({"CAROL", "BOB", "DAVE"});
  testing::Store32(mbr, 24 + 128 + 57, 1);
  SimArea<> area;
  area.Put(hdr, MsgImage(), &mbr);
  ASSERT_TRUE(area.Open());
  MessageLines lines;
  ClearMessageLines(lines);
  AddMessageLine(lines, "text");
  MessageHeader header;
  header.setToName("BOB");
  const std::int32_t record = PostMessage(area.base, lines, header);
  ASSERT_NE(record, 0);
  EXPECT_EQ(header.msgNumber(), 1);
  // Taking number 1 as its predecessor would make the message its own neighbour, a chain that a
  // reader following the links could not leave. So the links stay 0, the member file is not
  // written, and the post still succeeds with two diagnostics.
  EXPECT_EQ(header.prevNumber(), 0);
  EXPECT_EQ(header.nextRecord(), 0);
  EXPECT_EQ(header.prevToNumber(), 0);
  EXPECT_EQ(header.nextToRecord(), 0);
  EXPECT_EQ(Record(area.dos.FileBytes(kHdrPath), record),
            Image(header.bytes.begin(), header.bytes.end()));
  EXPECT_EQ(area.dos.FileBytes(kMbrPath), mbr);
  area.dos.EndConsole();
  EXPECT_EQ(area.dos.console(), "Saving.\n");
  EXPECT_EQ(
      area.dos.merged(),
      "Saving.\n"
      "veltar: Damaged area information in C:\\BBS\\MAIL\\MAIL.HDR: the last "
      "message number 1 is the new message's own; area chain not "
      "extended\n"
      "veltar: Damaged member record in C:\\BBS\\MAIL\\MAIL.MBR: record 2 "
      "names the new message's own number 1 as its newest; recipient chain "
      "not extended\n");
}

// The area's last message and the recipient's newest are found by number;
// one that is no message a reader can show (a free record an index still
// names, a text that starts on a free block) is left as it is, and the
// new message goes unlinked from it, as from one not found.
TEST(PostMessageTest, NeverLinksToAMessageItCannotRead) {
  struct Case {
    const char* what;
    // Offset 17 is the number of the first text block, stored little-endian. The two one-line
    // messages occupy blocks 1 and 2, so 3 names the head of the free list, and 99 lies beyond the
    // end of the file.
    std::size_t offset;  // in message 2's header record
    std::vector<std::uint8_t> bytes;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"a text on a free block",
       17,
       {3, 0, 0, 0},
       "names text block 3, which is free"},
      {"a text past the file's end",
       17,
       {99, 0, 0, 0},
       "names text block 99, which is not in the text file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area area;
    MessageHeader second;
    ASSERT_NE(area.Post("BOB", {"one"}), 0);
    const std::int32_t r2 = area.Post("BOB", {"two"}, &second);
    ASSERT_NE(r2, 0);
    // The area is closed before its file is replaced and opened again afterwards, so the post
    // works from the altered bytes and not from anything the open area still holds.
    area.base.CloseMessageBase();
    Image hdr = area.Hdr();
    const std::size_t at = kHdrStart + static_cast<std::size_t>(r2 - 1) * 256;
    std::copy(c.bytes.begin(), c.bytes.end(),
              hdr.begin() + static_cast<std::ptrdiff_t>(at + c.offset));
    area.dos.PutFile(kHdrPath, hdr);
    ASSERT_TRUE(area.Open());
    const Image mbrBefore = area.Mbr();
    area.dos.ClearConsole();

    MessageHeader third;
    ASSERT_NE(area.Post("BOB", {"three"}, &third), 0);
    EXPECT_EQ(Record(area.Hdr(), r2), Record(hdr, r2));
    // The two chains differ here. The new message still names message 2 as its area predecessor,
    // although message 2 gets no forward link to it. On the recipient side it names nothing, and
    // BOB's member record goes on naming message 2 as his newest.
    EXPECT_EQ(third.prevNumber(), second.msgNumber());
    EXPECT_EQ(third.prevToNumber(), 0);
    EXPECT_EQ(area.Mbr(), mbrBefore);
    area.dos.EndConsole();  // the diagnostics wait for the console's line
    const std::string said =
        "message 2 on record " + std::to_string(r2) + " " + c.problem + "; ";
    EXPECT_NE(area.dos.diagnostics().find(said + "area chain not extended"),
              std::string::npos)
        << area.dos.merged();
    EXPECT_NE(
        area.dos.diagnostics().find(said + "recipient chain not extended"),
        std::string::npos)
        << area.dos.merged();
  }
}

// Records a link of the area names stay out of every post, whichever way
// the post would have them: off the free list or from a growth.
TEST(PostMessageTest, TakesNoRecordTheAreaGuards) {
  struct Case {
    const char* what;
    // The first map holds header records, the second text blocks; each gives a record number and
    // the words for whatever names it, which turn up in the refusal.
    GuardedRecords guarded;
    std::string refusal;  // empty: the post goes in
  };
  const std::vector<Case> cases = {
      {"a text block a header names",
       {{}, {{3, "the text of message 9"}}},
       "record 3 of MAIL.MSG, which the text of message 9 names, would be "
       "handed to this post; it writes nothing (veltar-bbs repair mends the "
       "area)"},
      {"a block the growth would add",
       {{}, {{17, "the text of message 9"}}},
       "record 17 of MAIL.MSG"},
      {"a header record an index names",
       {{{3, "the number index"}}, {}},
       "record 3 of MAIL.HDR, which the number index names"},
      {"records the post does not take",
       {{{9, "the area chain"}}, {{99, "x"}}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area area;
    ASSERT_NE(area.Post("BOB", {"one"}), 0);
    ASSERT_NE(area.Post("BOB", {"two"}), 0);
    area.base.GuardRecords(c.guarded);
    const Image hdr = area.Hdr(), msg = area.Msg(), mbr = area.Mbr();
    dos::Status refusal;
    // Long enough to run off the free list (blocks 3 to 16) into a growth.
    std::vector<std::string> text;
    // Worked out: 10 lines of 73 bytes and 50 of 74, terminators included, make 4430 bytes. The 14
    // free blocks take at most 250 each, 3500 together, so the post has to grow the file, and
    // block 17 is the first one added.
    for (int i = 0; i < 60; ++i) {
      std::string line = "Line " + std::to_string(i) + ": ";
      for (int k = 0; k < 64; ++k)
        line += static_cast<char>('a' + (i + k) % 26);
      text.push_back(line);
    }
    const std::int32_t record = area.Post("BOB", text, nullptr, &refusal);
    if (c.refusal.empty()) {
      EXPECT_NE(record, 0);
      continue;
    }
    EXPECT_EQ(record, 0);
    EXPECT_NE(refusal.Reason().find(c.refusal), std::string::npos)
        << refusal.Reason();
    // A guarded record is told apart from a refused lock, since trying again cannot help with the
    // first. The three comparisons below show that the decision falls before the first write, even
    // for a block that the growth would have added.
    EXPECT_FALSE(refusal.lockRefused());
    EXPECT_EQ(area.Hdr(), hdr);
    EXPECT_EQ(area.Msg(), msg);
    EXPECT_EQ(area.Mbr(), mbr);
  }
}

// A text free list that comes back to a record hands it out again: the
// post would write two of its blocks into one record, its text looping. It
// writes nothing instead.
TEST(PostMessageTest, AFreeListThatLoopsGivesNoRecordTwice) {
  Area area;
  ASSERT_NE(area.Post("BOB", {"one"}), 0);
  ASSERT_NE(area.Post("BOB", {"two"}), 0);
  area.base.CloseMessageBase();
  Image msg = area.Msg();
  ASSERT_EQ(Load32(msg, 8), 3);
  // Bytes 2 to 5 of a free record link to the next free one, and record 4 starts at 12 + 3 * 256.
  // The list now runs 3, 4, 3 and so on.
  testing::Store32(msg, 12 + 3 * 256 + 2, 3);  // record 4 leads back to 3
  area.dos.PutFile(kMsgPath, msg);
  ASSERT_TRUE(area.Open());
  const Image hdr = area.Hdr(), mbr = area.Mbr();
  dos::Status refusal;
  std::vector<std::string> text;
  // Twelve lines come to 878 bytes and need four blocks. At least three are needed to meet the
  // loop: a text of one or two blocks would take 3 and 4 and never see record 3 come round.
  for (int i = 0; i < 12; ++i) {
    std::string line = "Line " + std::to_string(i) + ": ";
    for (int k = 0; k < 64; ++k) line += static_cast<char>('a' + (i + k) % 26);
    text.push_back(line);
  }
  EXPECT_EQ(area.Post("BOB", text, nullptr, &refusal), 0);
  EXPECT_EQ(refusal.Reason(),
            "record 3 of MAIL.MSG would be taken twice: its free list comes "
            "back to it; the post writes nothing (veltar-bbs repair mends the "
            "area)");
  EXPECT_EQ(area.Msg(), msg);
  EXPECT_EQ(area.Hdr(), hdr);
  EXPECT_EQ(area.Mbr(), mbr);
}

TEST(PostMessageTest, NumberAlreadyTakenMovesToTheNextFree) {
  Area area;
  // A header numbered 1 that the information block does not know about.
  ASSERT_TRUE(area.records.LockRecordFile(area.base.hdrFile()));
  // LinkHeader is called directly, under a lock the test takes itself. It puts the header into the
  // indexes but leaves the counters alone, so the next post first tries 0 + 1 = 1, finds it in use
  // and moves on to 2.
  MessageHeader stray;
  stray.setMsgNumber(1);
  stray.setMsgId(77);
  ASSERT_NE(area.base.LinkHeader(stray, 0), 0);
  area.records.UnlockRecordFile(area.base.hdrFile());

  MessageHeader header;
  ASSERT_NE(area.Post("DAVE", {"text"}, &header), 0);
  EXPECT_EQ(header.msgNumber(), 2);
  const Image hdr = area.Hdr();
  EXPECT_EQ(Load32(hdr, kInfo + 87), 2);  // highestNumber
  // The stray message is on no chain, so the area chain starts at 2, the number that was really
  // posted.
  EXPECT_EQ(Load32(hdr, kInfo + 91), 2);
  EXPECT_EQ(Load32(hdr, kInfo + 95), 2);
  const AreaState state = area.State();
  EXPECT_EQ(state.areaChain, std::vector<std::int32_t>{2});
  EXPECT_EQ(state.memberChains.at("DAVE"), std::vector<std::int32_t>{2});
}

TEST(PostMessageTest, NumbersFollowPostsOfOtherNodesSinceTheOpen) {
  Area area;
  // Another node has posted message 41 (record 1) since the area was opened.
  // (The test makes it by posting message 1 and renumbering it.)
  ASSERT_NE(area.Post("", {"first"}), 0);
  const Image before = area.Hdr();
  Image info(before.begin() + kInfo, before.begin() + kInfo + 128);
  // Highest, first and last number all become 41, on the disk alone; the open area still holds
  // what it knew from its own post. Getting 42 below proves that posting reads the block again
  // once it has the area to itself.
  testing::Store32(info, 87, 41);
  testing::Store32(info, 91, 41);
  testing::Store32(info, 95, 41);
  Image record = Record(before, 1);
  testing::Store32(record, 1, 41);
  dos::Handle other = dos::kNoHandle;
  ASSERT_EQ(area.dos.Open(kHdrPath, dos::OpenMode::ReadWriteDenyNone, &other),
            0);
  std::uint32_t written = 0;
  area.dos.Write(other, kInfo, info.data(), 128, &written);
  area.dos.Write(other, kHdrStart, record.data(), 256, &written);
  // Its number index entry: slot 41 names record 1, slot 1 is empty.
  const std::uint8_t one[4] = {1, 0, 0, 0}, none[4] = {0, 0, 0, 0};
  // 41 % 1024 is 41, so the entry moves from slot 1 at offset 144 to slot 41 at 304. The
  // identifier was not changed, so its index needs no edit. Leaving the old entry in place would
  // make the checker fail on the wrong slot.
  area.dos.Write(other, 140 + 4 * 41, one, 4, &written);
  area.dos.Write(other, 140 + 4 * 1, none, 4, &written);
  area.dos.Close(other);

  MessageHeader header;
  ASSERT_NE(area.Post("CAROL", {"second"}, &header), 0);
  EXPECT_EQ(header.msgNumber(), 42);
  EXPECT_EQ(header.prevNumber(), 41);
  EXPECT_EQ(area.State().areaChain, (std::vector<std::int32_t>{41, 42}));
  EXPECT_EQ(Load32(area.Hdr(), kInfo + 87), 42);
}

TEST(PostMessageTest, CompressingAreaStoresCompressedLines) {
  Area area({"BOB"}, HdrImage(0, 0, true));
  ASSERT_NE(area.Post("BOB", {"the end", "abc"}), 0);
  const Image msg = area.Msg();
  // Record 1 of the .MSG file: inUse, length, then the stream.
  const Image stream(msg.begin() + 12 + 2, msg.begin() + 12 + 2 + 9);
  EXPECT_EQ(msg[12 + 1], 9);
  // The seven characters of the first line take four bytes here, while "abc" is stored as its
  // three letters. A 13 ends each line, which makes 4 + 1 + 3 + 1 = 9, the length byte checked
  // above.
  EXPECT_EQ(stream, (Image{6, 28, 150, 100, 13, 'a', 'b', 'c', 13}));
  EXPECT_EQ(area.Text(1), (std::vector<std::string>{"the end", "abc"}));
}

TEST(PostMessageTest, ManyPostsLeaveAConsistentMessageBase) {
  Area area({"MIKE", "BOB", "ZELDA", "ANN"});
  const std::vector<std::string> recipients = {
      "bob", "Ann", "", "ZELDA", "stranger", "BOB", "mike"};
  std::map<std::string, std::vector<std::int32_t>> expectedChains;
  std::vector<std::int32_t> expectedArea;
  std::map<std::int32_t, std::vector<std::string>> texts;
  for (std::int32_t n = 1; n <= 40; ++n) {
    // The recipient is picked by n % 7, so "bob" gets messages 7, 14 and so on and "BOB" gets 5,
    // 12 and so on; both belong to one chain. The empty name and "stranger" add to the area chain
    // alone.
    const std::string to =
        recipients[static_cast<std::size_t>(n) % recipients.size()];
    std::vector<std::string> lines;
    // Between 1 and 9 lines, with a tail of n dashes, so the texts range from a part of one block
    // to several blocks and the later posts take records from free lists as well as from growth.
    for (std::int32_t i = 0; i < n % 9 + 1; ++i) {
      lines.push_back("Message " + std::to_string(n) + " line " +
                      std::to_string(i) +
                      std::string(static_cast<std::size_t>(n), '-'));
    }
    MessageHeader header;
    ASSERT_NE(area.Post(to, lines, &header), 0);
    ASSERT_EQ(header.msgNumber(), n);
    expectedArea.push_back(n);
    texts[n] = lines;
    const std::string member = Upper(to);
    if (member == "BOB" || member == "ANN" || member == "ZELDA" ||
        member == "MIKE") {
      expectedChains[member].push_back(n);
    }
  }
  // Reading the state also runs the checks on both indexes. The forty messages share one date and
  // time, so it shows too that they got forty different identifiers.
  const AreaState state = area.State();
  EXPECT_EQ(state.areaChain, expectedArea);
  EXPECT_EQ(state.memberChains, expectedChains);
  for (const auto& [number, lines] : texts) {
    EXPECT_EQ(area.Text(number), lines) << number;
  }
  EXPECT_EQ(Load32(area.Hdr(), kInfo + 83), 47);
}

TEST(PostMessageTest, LocksInFileOrderAndReleasesInReverse) {
  for (const std::string to : {"BOB", ""}) {
    SCOPED_TRACE(to);
    SimArea<testing::LockLogDos> area;
    const Image mbr = MbrImage({"BOB"});
    area.Put(HdrImage(), MsgImage(), &mbr);
    ASSERT_TRUE(area.Open());
    area.records.SetMultinode(true);

    MessageLines lines;
    ClearMessageLines(lines);
    AddMessageLine(lines, "text");
    MessageHeader header;
    header.setToName(to);
    ASSERT_NE(PostMessage(area.base, lines, header), 0);

    const dos::Handle h = area.base.hdrFile().file.handle;
    const dos::Handle m = area.base.msgFile().file.handle;
    const dos::Handle b = area.base.mbrFile().file.handle;
    using Log = std::vector<std::pair<bool, dos::Handle>>;
    // True stands for a lock taken, false for one released. The order .HDR, .MSG, .MBR has to be
    // the same for each post: two nodes locking in opposite orders could wait for each other for
    // good. An empty recipient cannot be a member, and then the member file is not locked at all.
    const Log expected = to.empty()
                             ? Log{{true, h}, {true, m}, {false, m}, {false, h}}
                             : Log{{true, h},  {true, m},  {true, b},
                                   {false, b}, {false, m}, {false, h}};
    EXPECT_EQ(area.dos.log, expected);
    for (const std::string& path : {kHdrPath, kMsgPath, kMbrPath}) {
      EXPECT_EQ(area.dos.HeldLockCount(path), 0) << path;
    }
  }
}

// The member file's lock too: refused for good, it leaves no message off
// its recipient's chain, because nothing was written.
TEST(PostMessageTest, RefusedLockPostsNothing) {
  for (const std::string& held : {kHdrPath, kMsgPath, kMbrPath}) {
    SCOPED_TRACE(held);
    Area area;
    area.records.SetMultinode(true);
    const Image hdr = area.Hdr(), msg = area.Msg(), mbr = area.Mbr();
    area.dos.HoldExternalLock(held, 0, 12);
    dos::Status refusal;
    EXPECT_EQ(area.Post("BOB", {"text"}, nullptr, &refusal), 0);
    EXPECT_EQ(refusal.file(), held);
    EXPECT_EQ(refusal.Reason(), "its lock was refused");
    EXPECT_EQ(area.Hdr(), hdr);
    EXPECT_EQ(area.Msg(), msg);
    EXPECT_EQ(area.Mbr(), mbr);
    // No "Saving." on the console: the locks come before the message to the user, so a refused
    // post does not claim to have saved anything.
    EXPECT_EQ(area.dos.console().find("Saving"), std::string::npos);
    EXPECT_NE(area.dos.console().find("LOCK Error 33 on file " + held),
              std::string::npos);
    area.dos.ReleaseExternalLock(held);
    // With the .MBR held, the locks on the other two files were already granted when the refusal
    // came; they must be given back or the other nodes would stay shut out of the area.
    for (const std::string& path : {kHdrPath, kMsgPath, kMbrPath}) {
      EXPECT_EQ(area.dos.HeldLockCount(path), 0) << path;
    }
  }
}

TEST(PostMessageTest, AreaThatDidNotOpenTakesNoPost) {
  SimArea<> area;
  area.Put(HdrImage(), MsgImage(), nullptr);
  ASSERT_FALSE(area.Open());  // no .MBR file
  area.base.CloseMessageBase();
  const Image hdr = area.dos.FileBytes(kHdrPath);
  MessageLines lines;
  ClearMessageLines(lines);
  AddMessageLine(lines, "text");
  MessageHeader header;
  // An area that is not open gives 0 without a word on the console and without touching the header
  // file.
  EXPECT_EQ(PostMessage(area.base, lines, header), 0);
  EXPECT_EQ(area.dos.console(), "");
  EXPECT_EQ(area.dos.FileBytes(kHdrPath), hdr);
}

TEST(PostMessageTest, ListWithoutLinesChangesNoFile) {
  Area area;
  area.records.SetMultinode(true);
  const Image hdr = area.Hdr(), msg = area.Msg(), mbr = area.Mbr();
  EXPECT_EQ(area.Post("BOB", {}), 0);
  EXPECT_EQ(area.Hdr(), hdr);
  EXPECT_EQ(area.Msg(), msg);
  EXPECT_EQ(area.Mbr(), mbr);
  EXPECT_EQ(area.dos.HeldLockCount(kHdrPath), 0);
  EXPECT_EQ(area.dos.HeldLockCount(kMsgPath), 0);
  // The layer keeps its own depth besides the locks of the simulated system. Both must be back at
  // 0, since a depth left above it would make the next use of the file believe it still holds the
  // lock.
  EXPECT_EQ(area.base.hdrFile().lockDepth, 0);
  EXPECT_EQ(area.base.msgFile().lockDepth, 0);
}

}  // namespace
}  // namespace veltar::msgbase
