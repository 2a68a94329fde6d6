// Runs killed with SIGKILL just before each one of their file writes in
// turn, then a full run: nothing that existed before may be lost or
// damaged, at most the message in flight is incomplete, and the next run
// ends normally with sound messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/AreaPromise.h"
#include "support/BbsFixture.h"
#include "support/MessageBaseReader.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace veltar::testing {
namespace {

constexpr char kTime[] = "2026-12-22 08:00:00";
constexpr char kFakeTime[] = "@2026-12-22 08:00:00";

// Posting grows both files after using their free records, recipients
// already have mail, two users expire.
void Describe(BbsFixture& f) {
  FixtureArea& mail = f.areas.front();
  mail.members = {"BOB", "ANN", "SYSOP NAME", "CAROL"};
  FixtureMessage toAnn;
  toAnn.to = "ANN";
  FixtureMessage toBob;
  toBob.to = "BOB";
  toBob.lines = {std::string(300, 'b')};  // two blocks
  FixtureMessage toStranger;
  toStranger.to = "STRANGER";
  FixtureMessage toAnnAgain;
  toAnnAgain.to = "ann";
  mail.messages = {toAnn, toBob, toStranger, toAnnAgain};
  mail.spareHdrRecords = 2;
  mail.spareMsgRecords = 2;
  f.users = {{"ANN", {126, 12, 29}},   {"BOB", {126, 12, 23}},
             {"CAROL", {126, 12, 23}}, {"DAVE", {126, 12, 22}},
             {"EVE", {126, 12, 22}},   {"FRED", {126, 12, 29}},
             {"GINA", {127, 3, 1}}};
}

const std::vector<std::string> kExpiring = {"DAVE", "EVE"};

ProgramResult CrashRun(const std::string& folder, long stopAt) {
  return RunProgram(ProgramRun{VELTAR_CRASH_BINARY,
                               folder,
                               "",
                               {},
                               30,
                               {std::to_string(stopAt), kTime}});
}

// A user record of USER.SL2, header bytes and tree links included.
ByteVector UserRecord(const ByteVector& file, std::int32_t record) {
  std::size_t at =
      BbsFixture::kUserDataStart +
      static_cast<std::size_t>(record - 1) * BbsFixture::kUserRecordSize;
  if (file.size() < at + BbsFixture::kUserRecordSize) return {};
  return ByteVector(file.begin() + static_cast<std::ptrdiff_t>(at),
                    file.begin() + static_cast<std::ptrdiff_t>(
                                       at + BbsFixture::kUserRecordSize));
}

// Every user record is as before, or for a user expiring tonight as the
// finished run leaves it.
std::vector<std::string> UserProblems(const ByteVector& before,
                                      const ByteVector& finished,
                                      const ByteVector& now,
                                      const BbsFixture& f) {
  if (now.size() != before.size() ||
      !std::equal(before.begin(), before.begin() + BbsFixture::kUserDataStart,
                  now.begin()))
    return {"USER.SL2 changed its size or header"};
  std::vector<std::string> problems;
  for (const FixtureUser& user : f.users) {
    const std::int32_t r = f.UserRecord(user.name);
    const ByteVector record = UserRecord(now, r);
    const bool expiring = std::find(kExpiring.begin(), kExpiring.end(),
                                    user.name) != kExpiring.end();
    if (record != UserRecord(before, r) &&
        !(expiring && record == UserRecord(finished, r)))
      problems.push_back("user " + user.name + " damaged");
  }
  return problems;
}

TEST(CrashTest, KilledAtEveryWrite) {
  // The whole run once, to learn its writes and what it leaves.
  TempDir reference;
  BbsFixture f(reference.path().string());
  Describe(f);
  f.Write();
  const MessageBaseReader before(f.AreaBase(f.areas.front()));
  const ByteVector usersBefore = f.UserImage();
  const ProgramResult whole = CrashRun(reference.path().string(), 0);
  ASSERT_EQ(whole.exitCode, 0) << whole.output << whole.errors;
  long writes = 0;
  ASSERT_EQ(std::sscanf(whole.errors.c_str(), "writes %ld", &writes), 1)
      << whole.errors;
  const MessageBaseReader finished(f.AreaBase(f.areas.front()));
  EXPECT_EQ(finished.Check(), std::vector<std::string>{});
  ASSERT_EQ(finished.headers.size(), before.headers.size() + 5);
  // Both files grew during the run.
  EXPECT_GT(finished.hdr.size(), before.hdr.size());
  EXPECT_GT(finished.msg.size(), before.msg.size());
  const ByteVector usersFinished = ReadBytes(f.File("USER.SL2"));
  ASSERT_NE(usersFinished, usersBefore);
  std::size_t longest = 0;
  for (const ReadHeader& h : finished.headers)
    longest = std::max(longest, h.blocks.size());
  const PromiseLimits inFlight{1, static_cast<int>(longest)};

  // Each crash point that breaks the promise, with what broke first.
  std::vector<std::string> broken;
  for (long stopAt = 1; stopAt <= writes; ++stopAt) {
    TempDir dir;
    BbsFixture g(dir.path().string());
    Describe(g);
    g.Write();
    const std::string area = g.AreaBase(g.areas.front());
    const ProgramResult killed = CrashRun(dir.path().string(), stopAt);
    std::vector<std::string> problems;
    auto add = [&](const std::string& when, std::vector<std::string> more) {
      for (std::string& p : more) problems.push_back(when + p);
    };
    if (killed.exitCode != -1) problems.push_back("the run was not killed");

    const MessageBaseReader crashed(area);
    add("after the kill: ", CheckAreaPromise(before, crashed, inFlight));
    add("after the kill: ", UserProblems(usersBefore, usersFinished,
                                         ReadBytes(g.File("USER.SL2")), g));

    const ProgramResult next = RunVeltar(dir.path().string(), kFakeTime);
    if (next.exitCode != 0 || !next.errors.empty())
      problems.push_back("next run ended with " +
                         std::to_string(next.exitCode) + ": " + next.output +
                         next.errors);
    const MessageBaseReader after(area);
    add("after the next run: ", CheckAreaPromise(before, after, inFlight));
    // Everything the next run posted is sound.
    add("next run's own posts: ", CheckAreaPromise(crashed, after, {0, 0}));
    if (ReadBytes(g.File("USER.SL2")) != usersFinished)
      problems.push_back("after the next run: USER.SL2 is not as expected");
    if (!problems.empty()) {
      broken.push_back("write " + std::to_string(stopAt) + " of " +
                       std::to_string(writes) + ": " + problems.front() + " (" +
                       std::to_string(problems.size()) + " problems)");
    }
  }
  EXPECT_EQ(broken, std::vector<std::string>{});
}

}  // namespace
}  // namespace veltar::testing
