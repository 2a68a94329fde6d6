// The damage the message base and a post meet goes to the reporter the
// record layer was handed, naming file and record; the console shows only
// the post's own progress.
#include <gtest/gtest.h>

#include <vector>

#include "msgbase/AreaImages.h"
#include "msgbase/Posting.h"
#include "support/DamageLog.h"

namespace veltar::msgbase {
namespace {

using testing::HdrImage;
using testing::Image;
using testing::LoopingChainHdrImage;
using testing::kHdrPath;
using testing::kHdrStart;
using testing::kMbrPath;
using testing::LoggedDamage;
using testing::MbrImage;
using testing::MsgImage;
using testing::SimArea;
using testing::Store32;

TEST(AreaDamageTest, AChainLoopNamesTheRecordThatClosesIt) {
  testing::DamageLog log;
  SimArea<> area(1, &log);
  Image hdr = LoopingChainHdrImage();
  const Image mbr = MbrImage({});
  area.Put(hdr, MsgImage(), &mbr);
  ASSERT_TRUE(area.Open());
  MessageHeader found;
  EXPECT_EQ(area.base.FindHeader(IndexKind::ByNumber, 5, found), 0);
  EXPECT_EQ(log.entries,
            (std::vector<LoggedDamage>{
                {"number chain in", kHdrPath, 2, "loop closed at record 2"}}));
  EXPECT_EQ(area.dos.console(), "");
}

TEST(AreaDamageTest, APostNamesTheBlocksThatGiveItsOwnNumber) {
  // The information block's last number and BOB's newest (member record 2)
  // both name message 1, the number the post gets.
  Image hdr = HdrImage(0, 7);
  Store32(hdr, 12 + 95, 1);
  Image mbr = MbrImage({"CAROL", "BOB", "DAVE"});
  Store32(mbr, 24 + 128 + 57, 1);
  testing::DamageLog log;
  SimArea<> area(1, &log);
  area.Put(hdr, MsgImage(), &mbr);
  ASSERT_TRUE(area.Open());
  MessageLines lines;
  ClearMessageLines(lines);
  AddMessageLine(lines, "text");
  MessageHeader header;
  header.setToName("BOB");
  ASSERT_NE(PostMessage(area.base, lines, header), 0);
  EXPECT_EQ(log.entries,
            (std::vector<LoggedDamage>{
                {"area information in", kHdrPath, 0,
                 "the last message number 1 is the new message's own; area "
                 "chain not extended"},
                {"member record in", kMbrPath, 2,
                 "record 2 names the new message's own number 1 as its "
                 "newest; recipient chain not extended"}}));
  EXPECT_EQ(area.dos.console(), "Saving.");
}

}  // namespace
}  // namespace veltar::msgbase
