// A node holds one of the MAIL area's locks past every retry while the run
// posts: the notice that could not be posted, or not linked to its
// recipient, is named on standard error, the others go on, and the run ends
// with the partial exit code. Real processes on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "run/Journal.h"
#include "run/Json.h"
#include "support/BbsFixture.h"
#include "support/MessageBaseReader.h"
#include "support/Peer.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace veltar::testing {
namespace {

// The clock runs twenty times as fast, so the run's retries (some 23
// seconds of them) give up within a few seconds; the holder's seconds are
// real ones.
constexpr char kDec22Fast[] = "@2026-12-22 08:00:00 x20";

struct HeldCase {
  const char* file;  // the MAIL file a node holds
  bool verbose;      // --verbose: the console names the user too
};

class HeldLockTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldLockTest, ANoticeNotPostedIsNamedAndTheRunEndsInPart) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  f.nodeCount = 4;
  FixtureArea& mail = f.areas.front();
  mail.members = {"ANN", "BOB", "SYSOP NAME"};
  FixtureMessage older;
  older.number = 1;
  older.to = "BOB";
  mail.messages = {older};
  f.users = {{"BOB", {126, 12, 23}}};
  f.Write();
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
    const std::optional<run::JsonObject> object = run::ParseFlatObject(line);
    ASSERT_TRUE(object) << line;
    if (run::StringMember(*object, "user") != "BOB") continue;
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

// Another process takes MAIL.MBR's lock after the area was opened for the
// notice and keeps it past the retries: the post writes nothing, so no
// message sits off its recipient's chain, and the notice is named as not
// posted.
TEST(HeldLockMidPostTest, AMemberLockTakenBeforeThePostPostsNothing) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  f.nodeCount = 4;
  FixtureArea& mail = f.areas.front();
  mail.members = {"ANN", "BOB", "SYSOP NAME"};
  FixtureMessage older;
  older.number = 1;
  older.to = "BOB";
  mail.messages = {older};
  f.users = {{"BOB", {126, 12, 23}}};
  f.Write();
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
