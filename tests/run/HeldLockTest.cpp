// A node holds one of the MAIL area's locks past every retry while the run
// posts: the notice that could not be posted, or not linked to its
// recipient, is named on standard error, the others go on, and the run ends
// with the partial exit code. Real processes on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "run/Journal.h"
#include "support/BbsFixture.h"
#include "support/MessageBaseReader.h"
#include "support/Peer.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "text/Json.h"

namespace veltar::testing {
namespace {

// The clock runs twenty times as fast, so the run's retries (some 23
// seconds of them) give up within a few seconds; the holder's seconds are
// real ones.
constexpr char kDec22Fast[] = "@2026-12-22 08:00:00 x20";

// A BBS of four nodes where BOB, a member of MAIL with message 1 there,
// is due a notice on the night of 22 December; written. Its MAIL.
const FixtureArea& WriteBobsNight(BbsFixture& f) {
  f.nodeCount = 4;
  FixtureArea& mail = f.areas.front();
  mail.members = {"ANN", "BOB", "SYSOP NAME"};
  FixtureMessage older;
  older.number = 1;
  older.to = "BOB";
  mail.messages = {older};
  f.users = {{"BOB", {126, 12, 23}}};
  f.Write();
  return mail;
}

struct HeldCase {
  const char* file;  // the MAIL file a node holds
  bool verbose;      // --verbose: the console names the user too
};

class HeldLockTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldLockTest, ANoticeNotPostedIsNamedAndTheRunEndsInPart) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  const FixtureArea& mail = WriteBobsNight(f);
  const std::string held = f.AreaBase(mail) + "." + GetParam().file;

  Peer holder({"ofd-lock", held, "0", "12", "40"});
  ASSERT_TRUE(holder.WaitUntilLocked());
  ProgramResult result =
      GetParam().verbose
          ? RunVeltarWith(dir.path().string(), kDec22Fast, {"--verbose"})
          : RunVeltar(dir.path().string(), kDec22Fast);

  EXPECT_EQ(result.exitCode, 75) << result.output << result.errors;
  EXPECT_NE(result.errors.find("BOB"), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find(held), std::string::npos) << result.errors;
  if (GetParam().verbose) {
    EXPECT_NE(result.output.find("Notice to BOB not posted: account expires "
                                 "2026-12-23 (1 day left)\n"),
              std::string::npos)
        << result.output;
  }
  const MessageBaseReader reader(f.AreaBase(mail));
  EXPECT_EQ(reader.Check(), std::vector<std::string>{});
  // Whatever was posted is on its recipient's chain: no notice to BOB
  // outside it, and none listed in a report.
  for (const ReadHeader& h : reader.headers) {
    EXPECT_NE(h.subject, "Your account expires on 12-23-26");
  }
  // A post refused before its locks leaves no post line for the next run
  // to mend; its not-posted line says why.
  std::ifstream journal(f.File("VELTAR.JNL"));
  int posts = 0, notPosted = 0;
  for (std::string line; std::getline(journal, line);) {
    const std::optional<text::JsonObject> object = text::ParseFlatObject(line);
    ASSERT_TRUE(object) << line;
    if (text::StringMember(*object, "user") != "BOB") continue;
    posts += run::TypeOf(*object) == "post";
    notPosted += run::TypeOf(*object) == "not-posted";
  }
  EXPECT_EQ(posts, 0);
  EXPECT_EQ(notPosted, 1);
}

INSTANTIATE_TEST_SUITE_P(Files, HeldLockTest,
                         ::testing::Values(HeldCase{"HDR", false},
                                           HeldCase{"MBR", true}),
                         [](const auto& param) {
                           return std::string(param.param.file);
                         });

// A node holds MAIL.HDR for good while twelve users are due: the run waits
// out the lock once (the host's line for a refused lock comes once), names
// every notice as not posted, and the next run posts each of them once and
// the report.
TEST(HeldLockManyTest, ALockHeldForGoodIsWaitedOutOnce) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  f.nodeCount = 4;
  FixtureArea& mail = f.areas.front();
  mail.members = {"SYSOP NAME"};
  for (int i = 1; i <= 12; ++i) {
    f.users.push_back({"USER " + std::to_string(10 + i), {126, 12, 23}});
  }
  f.Write();
  const std::string held = f.AreaBase(mail) + ".HDR";
  {
    Peer holder({"ofd-lock", held, "0", "12", "100"});
    ASSERT_TRUE(holder.WaitUntilLocked());
    const ProgramResult result = RunVeltar(dir.path().string(), kDec22Fast);
    EXPECT_EQ(result.exitCode, 75) << result.output << result.errors;
    int refusals = 0;
    for (std::size_t at = result.output.find("LOCK Error");
         at != std::string::npos; at = result.output.find("LOCK Error", at + 1))
      ++refusals;
    EXPECT_EQ(refusals, 1) << result.output;
    for (int i = 1; i <= 12; ++i) {
      EXPECT_NE(result.errors.find("notice to USER " + std::to_string(10 + i) +
                                   " not posted"),
                std::string::npos)
          << result.errors;
    }
  }
  const ProgramResult next = RunVeltar(dir.path().string(), kDec22Fast);
  EXPECT_EQ(next.exitCode, 0) << next.output << next.errors;
  const MessageBaseReader reader(f.AreaBase(mail));
  EXPECT_EQ(reader.Check(), std::vector<std::string>{});
  std::map<std::string, int> to;
  for (const ReadHeader& h : reader.headers) ++to[h.toName];
  EXPECT_EQ(to.size(), 13u);
  for (const auto& [name, count] : to) EXPECT_EQ(count, 1) << name;
}

// Another process takes MAIL.MBR's lock after the area was opened for the
// notice and keeps it past the retries: the post writes nothing, so no
// message sits off its recipient's chain, and the notice is named as not
// posted.
TEST(HeldLockMidPostTest, AMemberLockTakenBeforeThePostPostsNothing) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  const FixtureArea& mail = WriteBobsNight(f);
  const std::string mbr = f.AreaBase(mail) + ".MBR";
  const ByteVector hdr = ReadBytes(f.AreaBase(mail) + ".HDR");

  ProgramResult result =
      RunProgram(ProgramRun{VELTAR_HOLD_BINARY,
                            dir.path().string(),
                            "",
                            {},
                            120,
                            {mbr, "40", "2026-12-22 08:00:00"}});

  EXPECT_EQ(result.exitCode, 75) << result.output << result.errors;
  EXPECT_EQ(result.output, "LOCK Error 33 on file " + mbr + "\n");
  EXPECT_NE(result.errors.find("notice to BOB not posted: " + mbr +
                               ": its lock was refused\n"),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(ReadBytes(f.AreaBase(mail) + ".HDR"), hdr);
  EXPECT_FALSE(std::filesystem::exists(f.File("VELTAR.RPT")));
}

}  // namespace
}  // namespace veltar::testing
