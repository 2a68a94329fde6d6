#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/HdrFormat.h"
#include "run/Notices.h"
#include "simdos/RecordingDos.h"
#include "support/BbsFolder.h"
#include "support/RunFixture.h"

namespace veltar::run {
namespace {

using testing::BbsFixture;
using testing::BbsImage;

// A MAIL area with the members ANN and SYSOP and no message, written once.
const BbsImage& MailArea() {
  static const BbsImage image([](BbsFixture& f) {
    f.areas.front().members = {"ANN", "SYSOP"};
  });
  return image;
}

// The run's modules over a simulated DOS holding that BBS, started in its
// folder (the configuration is not loaded, so SUBBOARD.SL2 is read there).
class NoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MailArea().Put(dos);
    dos.PutFile(File("NOTICE.TXT"), std::string_view("Please renew.\r\n"));
    (void)run.subboards.LoadSubboards();
    run.run.state.settings.sysopName = "SYSOP";
    run.run.state.settings.noticeTextFile = "NOTICE.TXT";
  }

  // A file of the BBS folder, as the test names it to the simulated DOS
  // (the run names it relative to its folder).
  static std::string File(const std::string& name) {
    return MailArea().fixture().File(name);
  }
  std::int32_t MessageCount() const {
    const std::vector<std::uint8_t> hdr =
        dos.FileBytes(MailArea().Mail() + ".HDR");
    return msgbase::info::kMessageCount.Get(
        msgbase::ConstBytes(hdr).subspan(msgbase::kAreaInfoOffset));
  }

  testing::RecordingDos dos;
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

// The report is written to a new file beside VELTAR.RPT, put on the disk
// whole, and only then takes VELTAR.RPT's name (on the disk when Rename
// returns) before the report mail writes a byte; the old report stays whole
// until then, and what a run cut short left of a new one is no part of it.
TEST_F(NoticesTest, TheReportTakesTheOldOnesPlaceBeforeItIsMailed) {
  const std::string old = "an earlier night's report\r\n";
  dos.PutFile(File("VELTAR.RPT"), old);
  dos.PutFile(File("VELTAR.RPT.NEW"),
              std::string_view("left by a run cut short"));
  ASSERT_TRUE(SendExpiryNotice(run.run, "ANN", "12-29-26"));
  EXPECT_EQ(dos.FileBytes(File("VELTAR.RPT")),
            std::vector<std::uint8_t>(old.begin(), old.end()));
  CloseReport(run.run);
  MailReport(run.run);
  EXPECT_EQ(MessageCount(), 2);
  EXPECT_FALSE(dos.HasFile(File("VELTAR.RPT.NEW")));
  const std::vector<std::uint8_t> report = dos.FileBytes(File("VELTAR.RPT"));
  const std::string text(report.begin(), report.end());
  EXPECT_TRUE(text.starts_with("\\LB\r\n")) << text;
  EXPECT_TRUE(text.ends_with("\r\nANN 12-29-26\r\n")) << text;

  // From the report's first write to its rename nothing else is written;
  // the report mail's writes come after.
  const std::vector<testing::FileEvent>& events = dos.events;
  auto index = [&](auto is) {
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (is(events[i])) return i;
    }
    return events.size();
  };
  const std::size_t firstWrite = index([](const testing::FileEvent& e) {
    return e.path == "VELTAR.RPT.NEW" && !e.commit;
  });
  const std::size_t commit = index([](const testing::FileEvent& e) {
    return e.path == "VELTAR.RPT.NEW" && e.commit;
  });
  const std::size_t rename =
      index([](const testing::FileEvent& e) { return e.rename; });
  ASSERT_LT(rename, events.size());
  EXPECT_EQ(events[rename].path, "VELTAR.RPT");
  EXPECT_LT(firstWrite, commit);
  EXPECT_LT(commit, rename);
  for (std::size_t i = firstWrite; i < commit; ++i) {
    EXPECT_EQ(events[i].path, "VELTAR.RPT.NEW") << i;
  }
  EXPECT_EQ(commit + 1, rename);
  ASSERT_GT(events.size(), rename + 1);
  EXPECT_FALSE(events[rename + 1].commit);
  EXPECT_FALSE(events[rename + 1].path.starts_with("VELTAR"))
      << events[rename + 1].path;
}

// A mark an editor wrote at the start of the notice text is no part of its
// first line; a mark further in stays, as any other bytes do.
TEST_F(NoticesTest, BodyDropsAByteOrderMarkAtTheStartOnly) {
  dos.PutFile(File("NOTICE.TXT"),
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
