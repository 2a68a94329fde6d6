// The MAIL look-up of a night the journal does not know (a first night, or
// one after the journal was rotated away): every notice is looked up in
// MAIL before it is posted, and tonight's messages are read once for all of
// them, however many the night has.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "run/Driver.h"
#include "simdos/SimDos.h"
#include "support/BbsFixture.h"
#include "support/HdrReadCounter.h"
#include "support/MessageBaseReader.h"

namespace veltar::testing {
namespace {

constexpr char kHdr[] = "C:\\BBS\\MSGS\\MAIL\\MAIL.HDR";

// Counts the reads of MAIL.HDR's header records.
struct CountingDos : HdrReadCounter {
  CountingDos() : HdrReadCounter(kHdr) {}
};

// The emulator's sample BBS as drive C: of the simulated DOS, with `users`
// users whose accounts expire in 7 days (none of them a member of MAIL, so
// no recipient's chain leads to their notices), dated today.
void PutBbs(CountingDos& dos, std::int32_t users) {
  BbsFixture bbs = sample::EmulatorSample("C:", 'C');
  bbs.largeUsers = sample::LargeUsers{users, false, users, 7};
  bbs.Write(dos);
  ASSERT_EQ(dos.ChangeFolder("C:\\BBS"), dos::kOk);
  const sample::SampleDate today = sample::DaysFromToday(0);
  dos.SetDateTime(
      {static_cast<std::uint16_t>(1900 + today.year), today.month, today.day},
      {8, 0, 0, 0});
}

MessageBaseReader Mail(const CountingDos& dos) {
  return MessageBaseReader(dos.FileBytes(kHdr),
                           dos.FileBytes("C:\\BBS\\MSGS\\MAIL\\MAIL.MSG"),
                           dos.FileBytes("C:\\BBS\\MSGS\\MAIL\\MAIL.MBR"));
}

TEST(NightLookupTest, AFirstNightReadsTonightsMessagesOnce) {
  // Each notice of a first night is looked up among tonight's messages
  // before it is posted. Read for each notice, tonight's messages would
  // cost a read per notice posted before it; read once, a notice costs
  // the few reads of its post.
  constexpr std::int32_t kUsers = 300;
  CountingDos dos;
  PutBbs(dos, kUsers);
  ASSERT_EQ(run::RunExpiry(dos, {1}), 0);
  EXPECT_LE(dos.headerReads, 8 * kUsers);
  const MessageBaseReader mail = Mail(dos);
  EXPECT_EQ(mail.Check(), std::vector<std::string>{});
  // The sample's welcome message, the notices and the report.
  EXPECT_EQ(mail.headers.size(), static_cast<std::size_t>(kUsers + 2));
}

TEST(NightLookupTest, ANightRunAgainWithoutItsJournalPostsNothingTwice) {
  // A night of 4,200 notices run again after its journal was deleted
  // finds every notice and the report in MAIL, the earliest too, reading
  // each of tonight's messages once (a few reads each, through the number
  // index), and posts nothing.
  constexpr std::int32_t kUsers = 4200;
  CountingDos dos;
  PutBbs(dos, kUsers);
  ASSERT_EQ(run::RunExpiry(dos, {1}), 0);
  const std::vector<std::uint8_t> hdr = dos.FileBytes(kHdr);
  ASSERT_EQ(Mail(dos).headers.size(), static_cast<std::size_t>(kUsers + 2));

  dos.RemoveFile("C:\\BBS\\VELTAR.JNL");
  dos.headerReads = 0;
  ASSERT_EQ(run::RunExpiry(dos, {2}), 0);
  EXPECT_EQ(dos.FileBytes(kHdr), hdr);
  EXPECT_LE(dos.headerReads, 3 * kUsers);
  const std::vector<std::uint8_t> bytes = dos.FileBytes("C:\\BBS\\VELTAR.JNL");
  const std::string journal(bytes.begin(), bytes.end());
  std::size_t found = 0;
  for (std::size_t at = 0;
       (at = journal.find("\"foundInMail\":true", at)) != std::string::npos;
       ++at) {
    ++found;
  }
  EXPECT_EQ(found, static_cast<std::size_t>(kUsers + 1));  // and the report
}

}  // namespace
}  // namespace veltar::testing
