// The check of an area's structure: clean on an area as posts leave it, and
// each damage told with the file and record it lies in.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/AreaCheck.h"
#include "msgbase/AreaImages.h"
#include "msgbase/AreaMap.h"
#include "msgbase/Posting.h"
#include "support/DamageLog.h"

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
using testing::kMsgPath;
using testing::kMsgStart;
using testing::LoggedDamage;
using testing::MbrImage;
using testing::MemberAt;
using testing::MsgImage;
using testing::Store32;

// Members BOB (record 1) and CAROL (2); messages 1 to BOB, 2 to CAROL and 3
// to BOB, each on the header record and text block of its number.
struct PostedArea {
  // The messages go through PostMessage itself, so indexes, chains and free lists are as the
  // program leaves them and not as a test imagines them. Posting into an empty area takes records
  // in order, which is why message number, header record and first text block coincide; the
  // offsets and expected findings below rely on that.
  PostedArea() {
    const Image mbr = MbrImage({"BOB", "CAROL"});
    area.Put(HdrImage(), MsgImage(), &mbr);
    EXPECT_TRUE(area.Open());
    for (const char* to : {"BOB", "CAROL", "BOB"}) {
      MessageLines lines;
      ClearMessageLines(lines);
      AddMessageLine(lines, "text");
      MessageHeader header;
      header.setToName(to);
      EXPECT_NE(PostMessage(area.base, lines, header), 0);
    }
    // Closed before a test touches the bytes: damage is written into the files at rest, and the
    // check then opens them anew.
    area.base.CloseMessageBase();
  }

  // For 32-bit fields. The cases that change narrower ones take the whole image with FileBytes,
  // set the bytes and put it back.
  void Patch(const std::string& path, std::size_t offset, std::uint32_t value) {
    area.Patch(path, offset, value);
  }
  // A damage of the shared list: this area is laid out as the list's MAIL,
  // BOB and CAROL in the places of its two members.
  void Damage(std::string_view what) {
    area.Damage(testing::NamedDamage(what));
  }

  // Opens the three files through the area's record layer, checks them under lock and returns the
  // findings in the order they were reported. It uses EXPECT because ASSERT returns without a
  // value and cannot stand in a function that returns one. A test may call it again after further
  // damage.
  std::vector<LoggedDamage> Check() {
    bbsdata::RecordFile hdr, msg, mbr;
    hdr.file.SetName(kHdrPath);
    msg.file.SetName(kMsgPath);
    mbr.file.SetName(kMbrPath);
    bbsdata::RecordLayer& records = area.records;
    EXPECT_TRUE(records.OpenRecordFile(hdr, kHdrLimits));
    EXPECT_TRUE(records.OpenRecordFile(msg, kMsgLimits));
    EXPECT_TRUE(records.OpenRecordFile(mbr, kMbrLimits));
    for (bbsdata::RecordFile* file : {&hdr, &msg, &mbr}) {
      EXPECT_TRUE(records.LockRecordFile(*file));
    }
    testing::DamageLog log;
    CheckArea(records, hdr, msg, mbr, log);
    // Closed in the reverse of the order they were opened and locked in.
    for (bbsdata::RecordFile* file : {&mbr, &msg, &hdr}) {
      records.CloseRecordFile(*file);
    }
    return log.entries;
  }

  testing::SimArea<> area;
};

// Compared with an empty list, so even a leaked record would fail it. The damage cases depend on
// this: what they find has to come from their own change.
TEST(AreaCheckTest, CleanAsPostsLeaveIt) {
  PostedArea posted;
  EXPECT_EQ(posted.Check(), std::vector<LoggedDamage>{});
}

TEST(AreaCheckTest, NamesFileAndRecordOfEachDamage) {
  struct Case {
    const char* what;
    std::function<void(PostedArea&)> damage;
    LoggedDamage expected;  // among the findings
  };
  // Offsets are within the structure patched. In a header record, 1 is the message number and 5
  // the identifier; in the area information, 87 is the highest number and 91 the first. Setting
  // record 2's number to 1 is reported on record 2, naming record 1 as the earlier holder.
  // Findings about a file's header or the area information carry record 0. Offset 8 of the file is
  // the head of the free list: zeroed, it strands records 4 to 16, those the three posts did not
  // take.
  const std::vector<Case> cases = {
      {"a number on two records",
       [](PostedArea& a) { a.Patch(kHdrPath, HeaderAt(2, 1), 1); },
       {"message headers in", kHdrPath, 2,
        "message number 1 is also on record 1"}},
      {"an identifier on two records",
       [](PostedArea& a) {
         // Records 1 and 3 get the same identifier; the finding lies on the later record and names
         // the earlier one.
         a.Patch(kHdrPath, HeaderAt(1, 5), 77);
         a.Patch(kHdrPath, HeaderAt(3, 5), 77);
       },
       {"message headers in", kHdrPath, 3,
        "message identifier 77 is also on record 1"}},
      {"a highest number behind the messages",
       [](PostedArea& a) { a.Patch(kHdrPath, kInfo + 87, 2); },
       {"area information in", kHdrPath, 0,
        "area information: highest number 2, but record 3 holds message 3"}},
      {"no first number but a last",
       [](PostedArea& a) { a.Patch(kHdrPath, kInfo + 91, 0); },
       {"area information in", kHdrPath, 0,
        "area information: first number 0 but last number 3"}},
      {"a text block longer than a block holds",
       [](PostedArea& a) {
         // Blocks are 256 bytes long and counted from 1, so this is byte 1, the length, of block
         // 2. At most 250 bytes of text fit, which makes 251 the smallest length that is wrong.
         Image msg = a.area.dos.FileBytes(kMsgPath);
         msg.at(kMsgStart + 256 + 1) = 251;
         a.area.dos.PutFile(kMsgPath, msg);
       },
       {"message text in", kMsgPath, 2, "text length 251, at most 250"}},
      {"a member's chain back to its first message",
       [](PostedArea& a) {
         // The next message to the same member is held at both 230 and 240, so both are changed
         // alike. BOB's chain then runs 1, 3 and back to 1, and the check has to end there instead
         // of walking on for ever.
         a.Patch(kHdrPath, HeaderAt(3, 230), 1);
         a.Patch(kHdrPath, HeaderAt(3, 240), 1);
       },
       {"member chain in", kHdrPath, 3,
        "the messages to \"BOB\" come back to record 1"}},
      {"a chain into another member's message",
       [](PostedArea& a) {
         // CAROL's chain becomes 2, 3 while BOB's is still 1, 3, so record 3 is reached from both.
         a.Patch(kHdrPath, HeaderAt(2, 230), 3);
         a.Patch(kHdrPath, HeaderAt(2, 240), 3);
       },
       {"member chain in", kHdrPath, 3,
        "message 3 is in the chains of two members (\"CAROL\" and member "
        "record 1)"}},
      {"a message to a member off the member's chain",
       [](PostedArea& a) {
         // BOB's chain no longer leads to message 3, though the message is still addressed to him;
         // the check has to compare the addressee with the chain to see it.
         a.Damage("a message missing from its member's chain");
       },
       {"member chain in", kHdrPath, 3,
        "message 3 to \"BOB\" is not in the chain of member \"BOB\" (member "
        "record 1)"}},
      {"a message count unlike the messages",
       [](PostedArea& a) { a.Damage("a message count that is wrong"); },
       {"area information in", kHdrPath, 0,
        "area information: message count 999, but the area chain holds 3 "
        "messages"}},
      {"a highest number that leaves none above it",
       [](PostedArea& a) { a.Patch(kHdrPath, kInfo + 87, 0x7FFFFFFF); },
       {"area information in", kHdrPath, 0,
        "area information: the highest number is 2147483647, and no number "
        "is left for the next message"}},
      {"a message on the highest number there is",
       [](PostedArea& a) {
         // Message 3 is given the largest signed 32-bit number and the area's highest number
         // follows it, so the two agree. What remains is the same finding as in the case before,
         // where the message itself was left alone.
         a.Patch(kHdrPath, HeaderAt(3, 1), 0x7FFFFFFF);
         a.Patch(kHdrPath, kInfo + 87, 0x7FFFFFFF);
       },
       {"area information in", kHdrPath, 0,
        "area information: the highest number is 2147483647, and no number "
        "is left for the next message"}},
      {"a message whose unused first byte says free",
       [](PostedArea& a) {
         // A single byte says the record is free while its links still lead to it. The finding
         // lists the places that reach it, since they show that the message is in use.
         Image hdr = a.area.dos.FileBytes(kHdrPath);
         hdr.at(HeaderAt(1, 0)) = 0xFF;
         a.area.dos.PutFile(kHdrPath, hdr);
       },
       {"message headers in", kHdrPath, 1,
        "message 1 is marked free (its first byte is 255), though the number "
        "index, the identifier index, the area chain and a member's chain "
        "reach it"}},
      {"a header that frames its file by another record size",
       [](PostedArea& a) {
         // The record size is two bytes, low byte first: 250 and 0 make 250, where 0 and 1 would
         // make 256.
         Image hdr = a.area.dos.FileBytes(kHdrPath);
         hdr.at(2) = 250;
         hdr.at(3) = 0;
         a.area.dos.PutFile(kHdrPath, hdr);
       },
       {"header in", kHdrPath, 0,
        "header: record size 250, where the host's layout has 256"}},
      {"a header that frames its file by another data start",
       [](PostedArea& a) { a.Patch(kMbrPath, 4, 88); },
       {"header in", kMbrPath, 0,
        "header: data start 88, where the host's layout has 24"}},
      // The records are read where the layout puts them, the name a
      // finding quotes too.
      {"a message in another member's chain, the header's data start off",
       [](PostedArea& a) {
         // BOB's message 1 is linked on to record 2, which is addressed to CAROL. Her name can be
         // quoted only if the record is read at its proper place despite the wrong data start.
         a.Patch(kHdrPath, 4, 8588);
         a.Patch(kHdrPath, HeaderAt(1, 230), 2);
         a.Patch(kHdrPath, HeaderAt(1, 240), 2);
       },
       {"member chain in", kHdrPath, 2,
        "message 2 to \"CAROL\" is in the chain of member \"BOB\""}},
      {"free records off the free list: leaked, not damage",
       [](PostedArea& a) { a.Patch(kHdrPath, 8, 0); },
       {"free list in", kHdrPath, 0,
        "records 4 to 16: marked free but not on the free list",
        bbsdata::DamageKind::Leaked}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new area for each case, since damage is not undone.
    PostedArea posted;
    c.damage(posted);
    const std::vector<LoggedDamage> found = posted.Check();
    // One change can upset several structures at once, so the expected finding need not be the
    // first or the sole one.
    const bool named =
        std::any_of(found.begin(), found.end(),
                    [&](const LoggedDamage& d) { return d == c.expected; });
    EXPECT_TRUE(named) << ::testing::PrintToString(found);
  }
}

// Findings with whether a new post would build on them.
struct Weighed {
  // Holds a copy of the words, since the log is read after the check has returned.
  std::string text;
  bool blocks = false;
};
class WeighedLog final : public bbsdata::DamageReporter {
 public:
  // The weight is asked for here, while the damage is at hand, and kept beside the text.
  void Report(const bbsdata::Damage& damage) override {
    entries.push_back({std::string(damage.text), damage.BlocksPosts()});
  }
  std::vector<Weighed> entries;
};

// What a post takes, extends, looks up and walks: damage there is in its
// way; damage elsewhere (two old messages' crossed texts, a count, mail
// nothing reaches) is beside it.
TEST(AreaCheckTest, TellsTheDamageAPostWouldBuildOn) {
  struct Case {
    const char* what;
    std::function<void(PostedArea&)> damage;
    std::string finding;  // a piece of its text
    bool blocks;
  };
  // The links patched are the ones a post would follow. Record 5's free link, at offset 2, is
  // turned back to 4, so the list runs 4, 5, 4. Offset 17 is a message's first text block: 40 lies
  // past the end of the file, and 5 is still free after three posts. Number slots are 4 bytes each
  // from 140, so slot 3 is at 152. Offset 252 of a text block links to the next one, and block 2
  // pointing at 1 crosses two finished messages, which a post leaves alone.
  const std::vector<Case> cases = {
      {"a header free list that loops",
       [](PostedArea& a) { a.Patch(kHdrPath, HeaderAt(5, 2), 4); },
       "the free list comes back to record 4", true},
      {"a text free list past the end",
       [](PostedArea& a) { a.Patch(kMsgPath, 8, 99); }, "99", true},
      {"a text that runs past the file's end",
       [](PostedArea& a) { a.Patch(kHdrPath, HeaderAt(3, 17), 40); },
       "runs to block 40, outside", true},
      {"a text that runs into a free block",
       [](PostedArea& a) { a.Patch(kHdrPath, HeaderAt(3, 17), 5); },
       "runs into block 5, which is free", true},
      {"an index slot past the end",
       [](PostedArea& a) { a.Patch(kHdrPath, 140 + 4 * 3, 99); },
       "names record 99", true},
      {"an area chain link zeroed",
       [](PostedArea& a) { a.Patch(kHdrPath, HeaderAt(2, 236), 0); },
       "as the next in the area chain", true},
      {"a member tree that loops",
       [](PostedArea& a) { a.Patch(kMbrPath, MemberAt(2, 5), 1); }, "", true},
      {"a member's chain cut",
       [](PostedArea& a) { a.Patch(kHdrPath, HeaderAt(1, 240), 0); },
       "as the next to \"BOB\"", true},
      {"a highest number behind the messages",
       [](PostedArea& a) { a.Patch(kHdrPath, kInfo + 87, 2); },
       "highest number 2", true},
      {"two old messages' texts crossed",
       [](PostedArea& a) { a.Patch(kMsgPath, kMsgStart + 256 + 252, 1); },
       "runs into block 1 of message 1", false},
      {"a message count unlike the messages",
       [](PostedArea& a) { a.Damage("a message count that is wrong"); },
       "message count 999", false},
      {"a text block longer than a block holds",
       [](PostedArea& a) {
         // Byte 1 of block 1, the text of message 1. A post neither reads nor extends that text,
         // so the same kind of damage that is reported above does not stand in its way.
         Image msg = a.area.dos.FileBytes(kMsgPath);
         msg.at(kMsgStart + 1) = 251;
         a.area.dos.PutFile(kMsgPath, msg);
       },
       "text length 251", false},
      {"free records off the free list",
       [](PostedArea& a) { a.Patch(kHdrPath, 8, 0); },
       "marked free but not on the free list", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PostedArea posted;
    c.damage(posted);
    bbsdata::RecordFile hdr, msg, mbr;
    // Named and opened here rather than through Check, because the findings go to a WeighedLog
    // instead of a DamageLog.
    for (auto [file, path] :
         {std::pair{&hdr, kHdrPath}, std::pair{&msg, kMsgPath},
          std::pair{&mbr, kMbrPath}}) {
      file->file.SetName(path);
    }
    bbsdata::RecordLayer& records = posted.area.records;
    ASSERT_TRUE(records.OpenRecordFile(hdr, kHdrLimits));
    ASSERT_TRUE(records.OpenRecordFile(msg, kMsgLimits));
    ASSERT_TRUE(records.OpenRecordFile(mbr, kMbrLimits));
    WeighedLog log;
    CheckArea(records, hdr, msg, mbr, log);
    // Takes the first finding that contains the piece of text; the assertion after it has to stop
    // the test when there is none, because the result is dereferenced next.
    const auto found = std::find_if(
        log.entries.begin(), log.entries.end(), [&](const Weighed& w) {
          return w.text.find(c.finding) != std::string::npos;
        });
    ASSERT_NE(found, log.entries.end());
    EXPECT_EQ(found->blocks, c.blocks) << found->text;
    // Damage in a post's way is never only beside it.
    const bool anyBlocks =
        std::any_of(log.entries.begin(), log.entries.end(),
                    [](const Weighed& w) { return w.blocks; });
    // For damage beside a post, this demands that no other finding of the same case blocks either;
    // for damage in its way, the finding matched above already satisfies it.
    EXPECT_EQ(anyBlocks, c.blocks);
  }
}

// The records a post must stay off: those a link names that a free list or
// a growth would hand out.
TEST(AreaCheckTest, NamesTheRecordsLinksLeadToThatAPostCouldTake) {
  // Four links are led astray: two into the text file and two into the header file, in each case
  // one to a free record and one past the end. A post could be given the first kind from the free
  // list and the second by growing the file, and would then write into a record that an older link
  // still names.
  PostedArea posted;
  posted.Patch(kHdrPath, HeaderAt(2, 17), 5);   // a text on a free block
  posted.Patch(kHdrPath, HeaderAt(3, 17), 40);  // a text past the end
  posted.Patch(kHdrPath, 140 + 4 * 1, 99);      // number slot 1 past the end
  posted.Patch(kHdrPath, HeaderAt(1, 236), 6);  // the area chain to a free
  bbsdata::RecordFile hdr, msg, mbr;
  for (auto [file, path] :
       {std::pair{&hdr, kHdrPath}, std::pair{&msg, kMsgPath},
        std::pair{&mbr, kMbrPath}}) {
    file->file.SetName(path);
  }
  bbsdata::RecordLayer& records = posted.area.records;
  ASSERT_TRUE(records.OpenRecordFile(hdr, kHdrLimits));
  ASSERT_TRUE(records.OpenRecordFile(msg, kMsgLimits));
  ASSERT_TRUE(records.OpenRecordFile(mbr, kMbrLimits));
  // The map gathers which links name which records; this keeps the records a post could be handed.
  // Links to records in use, such as the text of message 1, are therefore absent from the lists
  // below.
  const GuardedRecords named =
      NamedButTakeable(MapArea(records, hdr, msg, mbr));
  EXPECT_EQ(named.msg,
            (std::vector<NamedRecord>{{5, "the text of message 2"},
                                      {40, "the text of message 3"}}));
  // In order of record number, not of the patches: the area chain's 6 was set last and comes
  // first.
  EXPECT_EQ(named.hdr, (std::vector<NamedRecord>{{6, "the area chain"},
                                                 {99, "the number index"}}));
}

// Mail that every link lost is damage, not room: a numbered header with
// readable text, within the area's numbers, that nothing reaches. One
// numbered above the highest is what a post stopped before linking leaves.
TEST(AreaCheckTest, MailNothingReachesIsDamage) {
  PostedArea posted;
  // Message 2 to CAROL taken out of every index and chain: slots 2 and its
  // identifier's, the area chain (1 -> 3), CAROL's member record.
  Image hdr = posted.area.dos.FileBytes(kHdrPath);
  // The identifier decides which slot leads to the record: the remainder by 1024, at 4 bytes a
  // slot from 4236. Identifiers with the same remainder share a slot and are linked through offset
  // 13.
  const std::int32_t id = testing::Load32(hdr, HeaderAt(2, 5));
  Store32(hdr, 140 + 4 * 2, 0);
  // Walks the slot's chain to record 2, remembering the record before it, because the link that
  // leads to record 2 is the one to change.
  for (std::int32_t r = testing::Load32(hdr, 4236 + 4 * (id % 1024)),
                    previous = 0;
       r != 0; previous = r, r = testing::Load32(hdr, HeaderAt(r, 13))) {
    if (r != 2) continue;
    const std::uint32_t next =
        static_cast<std::uint32_t>(testing::Load32(hdr, HeaderAt(2, 13)));
    // With nothing before it, record 2 hangs directly on the slot, so the slot takes over its
    // successor; otherwise the record before it does. A successor of 0 leaves the chain ending
    // there.
    if (previous == 0) {
      Store32(hdr, 4236 + 4 * static_cast<std::size_t>(id % 1024), next);
    } else {
      Store32(hdr, HeaderAt(previous, 13), next);
    }
    break;
  }
  // Joins the area chain around record 2 in both directions: 202 and 236 lead on from record 1 to
  // 3, and 198 leads back from record 3 to 1.
  Store32(hdr, HeaderAt(1, 202), 3);
  Store32(hdr, HeaderAt(1, 236), 3);
  Store32(hdr, HeaderAt(3, 198), 1);
  // The message count goes from 3 to 2 to match the shortened chain. The highest number stays 3,
  // which keeps message 2 within the area's numbers.
  Store32(hdr, kInfo + 83, 2);
  posted.area.dos.PutFile(kHdrPath, hdr);
  // Message 2 was CAROL's only one, so with both links cleared her record claims no mail and her
  // chain is consistently empty.
  posted.Patch(kMbrPath, MemberAt(2, 53), 0);
  posted.Patch(kMbrPath, MemberAt(2, 57), 0);
  // The whole list is compared: the unlinking above has to be complete, or a half-cut link would
  // add a finding of its own.
  EXPECT_EQ(posted.Check(),
            (std::vector<LoggedDamage>{
                {"message headers in", kHdrPath, 2,
                 "message 2 is reachable from nothing, though its text is "
                 "readable"}}));

  // Numbered above the highest: a post stopped before it linked its header.
  posted.Patch(kHdrPath, HeaderAt(2, 1), 4);
  EXPECT_EQ(posted.Check(),
            (std::vector<LoggedDamage>{
                {"message headers in", kHdrPath, 2,
                 "message 4 is neither free nor in an index or the area "
                 "chain",
                 bbsdata::DamageKind::Leaked}}));
}

}  // namespace
}  // namespace veltar::msgbase
