#include <gtest/gtest.h>

#include <string>

#include "msgbase/AreaImages.h"
#include "run/Notices.h"
#include "simdos/SimDos.h"
#include "support/RunFixture.h"

namespace veltar::run {
namespace {

using testing::HdrImage;
using testing::kAreaDir;
using testing::kHdrPath;
using testing::kMbrPath;
using testing::kMsgPath;
using testing::Load32;
using testing::MbrImage;
using testing::MsgImage;
using testing::SubboardImage;

// The run's modules over a simulated DOS with a MAIL area (SUBBOARD.SL2 in
// the current directory, as the configuration is not loaded).
class NoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dos.PutFile("SUBBOARD.SL2", SubboardImage("MAIL", kAreaDir));
    dos.PutFile(kHdrPath, HdrImage());
    dos.PutFile(kMsgPath, MsgImage());
    dos.PutFile(kMbrPath, MbrImage({"ANN", "SYSOP"}));
    dos.PutFile("NOTICE.TXT", std::string_view("Please renew.\r\n"));
    run.subboards.LoadSubboards();
    run.run.state.settings.sysopName = "SYSOP";
    run.run.state.settings.noticeTextFile = "NOTICE.TXT";
  }

  std::int32_t MessageCount() const {
    return Load32(dos.FileBytes(kHdrPath), testing::kInfo + 83);
  }

  dos::SimDos dos;
  testing::RunFixture run{dos};
};

// The notice counter is 16 bits; a run that has posted a multiple of 65536
// notices still has a report to mail.
TEST_F(NoticesTest, ReportIsMailedAfterTheNoticeCounterWraps) {
  run.run.state.noticeCount = 65535;
  ASSERT_TRUE(SendExpiryNotice(run.run, "ANN", "12-29-26"));
  ASSERT_EQ(MessageCount(), 1);
  ASSERT_EQ(run.run.state.noticeCount, 0);
  CloseReport(run.run);
  MailReport(run.run);
  EXPECT_EQ(MessageCount(), 2);
  EXPECT_EQ(dos.console(), "Saving.Saving.");
}

// A mark an editor wrote at the start of the notice text is no part of its
// first line; a mark further in stays, as any other bytes do.
TEST_F(NoticesTest, BodyDropsAByteOrderMarkAtTheStartOnly) {
  dos.PutFile("NOTICE.TXT",
              std::string_view("\xEF\xBB\xBFPlease renew.\r\n\xEF\xBB\xBF"
                               "Soon.\r\n"));
  const auto body = ReadBody(run.run, "NOTICE.TXT");
  ASSERT_EQ(body->lineCount, 3);
  EXPECT_EQ(body->lineSlots[1].text(), "Please renew.");
  EXPECT_EQ(body->lineSlots[2].text(), "\xEF\xBB\xBFSoon.");
  EXPECT_EQ(body->lineSlots[3].text(), " ");
}

}  // namespace
}  // namespace veltar::run
