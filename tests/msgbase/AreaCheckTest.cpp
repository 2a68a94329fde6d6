// The check of an area's structure: clean on an area as posts leave it, and
// each damage told with the file and record it lies in.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "msgbase/AreaCheck.h"
#include "msgbase/AreaImages.h"
#include "msgbase/Posting.h"
#include "support/DamageLog.h"

namespace veltar::msgbase {
namespace {

using testing::HdrImage;
using testing::Image;
using testing::kHdrPath;
using testing::kHdrStart;
using testing::kInfo;
using testing::kMbrPath;
using testing::kMsgPath;
using testing::LoggedDamage;
using testing::MbrImage;
using testing::MsgImage;
using testing::Store32;

constexpr std::size_t kMsgStart = 12;

std::size_t HeaderField(std::int32_t record, std::size_t field) {
  return kHdrStart + static_cast<std::size_t>(record - 1) * 256 + field;
}

// Members BOB (record 1) and CAROL (2); messages 1 to BOB, 2 to CAROL and 3
// to BOB, each on the header record and text block of its number.
struct PostedArea {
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
    area.base.CloseMessageBase();
  }

  void Patch(const std::string& path, std::size_t offset, std::uint32_t value) {
    Image bytes = area.dos.FileBytes(path);
    Store32(bytes, offset, value);
    area.dos.PutFile(path, bytes);
  }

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
    for (bbsdata::RecordFile* file : {&mbr, &msg, &hdr}) {
      records.CloseRecordFile(*file);
    }
    return log.entries;
  }

  testing::SimArea<> area;
};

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
  const std::vector<Case> cases = {
      {"a number on two records",
       [](PostedArea& a) { a.Patch(kHdrPath, HeaderField(2, 1), 1); },
       {"message headers in", kHdrPath, 2,
        "message number 1 is also on record 1"}},
      {"an identifier on two records",
       [](PostedArea& a) {
         a.Patch(kHdrPath, HeaderField(1, 5), 77);
         a.Patch(kHdrPath, HeaderField(3, 5), 77);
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
         Image msg = a.area.dos.FileBytes(kMsgPath);
         msg.at(kMsgStart + 256 + 1) = 251;
         a.area.dos.PutFile(kMsgPath, msg);
       },
       {"message text in", kMsgPath, 2, "text length 251, at most 250"}},
      {"a member's chain back to its first message",
       [](PostedArea& a) {
         a.Patch(kHdrPath, HeaderField(3, 230), 1);
         a.Patch(kHdrPath, HeaderField(3, 240), 1);
       },
       {"member chain in", kHdrPath, 3,
        "the messages to \"BOB\" come back to record 1"}},
      {"a chain into another member's message",
       [](PostedArea& a) {
         a.Patch(kHdrPath, HeaderField(2, 230), 3);
         a.Patch(kHdrPath, HeaderField(2, 240), 3);
       },
       {"member chain in", kHdrPath, 3,
        "message 3 is in the chains of two members (\"CAROL\" and member "
        "record 1)"}},
      {"a message to a member off the member's chain",
       [](PostedArea& a) {
         a.Patch(kHdrPath, HeaderField(1, 230), 0);
         a.Patch(kHdrPath, HeaderField(1, 240), 0);
         a.Patch(kMbrPath, 24 + 57, 1);  // BOB's last message
       },
       {"member chain in", kHdrPath, 3,
        "message 3 to \"BOB\" is not in the chain of member \"BOB\" (member "
        "record 1)"}},
      {"a message count unlike the messages",
       [](PostedArea& a) { a.Patch(kHdrPath, kInfo + 83, 999); },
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
         a.Patch(kHdrPath, HeaderField(3, 1), 0x7FFFFFFF);
         a.Patch(kHdrPath, kInfo + 87, 0x7FFFFFFF);
       },
       {"area information in", kHdrPath, 0,
        "area information: the highest number is 2147483647, and no number "
        "is left for the next message"}},
      {"a message whose unused first byte says free",
       [](PostedArea& a) {
         Image hdr = a.area.dos.FileBytes(kHdrPath);
         hdr.at(HeaderField(1, 0)) = 0xFF;
         a.area.dos.PutFile(kHdrPath, hdr);
       },
       {"message headers in", kHdrPath, 1,
        "message 1 is marked free (its first byte is 255), though the number "
        "index, the identifier index, the area chain and a member's chain "
        "reach it"}},
      {"a header that frames its file by another record size",
       [](PostedArea& a) {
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
         a.Patch(kHdrPath, 4, 8588);
         a.Patch(kHdrPath, HeaderField(1, 230), 2);
         a.Patch(kHdrPath, HeaderField(1, 240), 2);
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
    PostedArea posted;
    c.damage(posted);
    const std::vector<LoggedDamage> found = posted.Check();
    const bool named =
        std::any_of(found.begin(), found.end(),
                    [&](const LoggedDamage& d) { return d == c.expected; });
    EXPECT_TRUE(named) << ::testing::PrintToString(found);
  }
}

}  // namespace
}  // namespace veltar::msgbase
