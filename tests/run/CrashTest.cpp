// Runs killed with SIGKILL just before each one of their file writes in
// turn, then a full run: nothing that existed before may be lost or
// damaged, at most the message in flight is incomplete after the kill, and
// the next run mends it (completes or takes back the post cut short), ends
// normally and leaves the area clean by the independent reader: no leaked
// record, no header outside the indexes, no number twice, every chain whole
// both ways, and every notice of the night there exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/AreaPromise.h"
#include "support/BbsFixture.h"
#include "support/CrashPoints.h"
#include "support/MessageBaseReader.h"
#include "support/RunProgram.h"
#include "support/StopFixtures.h"
#include "support/TempDir.h"

namespace veltar::testing {
namespace {

constexpr char kTime[] = "2026-12-22 08:00:00";
constexpr char kFakeTime[] = "@2026-12-22 08:00:00";

// A run after a kill says only that it resumes the night (or, killed
// before the journal's first line was written, that the journal holds
// none) and what it did to the post cut short.
bool SaysOnlyItResumes(const std::string& errors) {
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("veltar: the night of 2026-12-22 was cut short; "
                          "it is resumed") &&
        !line.starts_with("veltar: VELTAR.JNL holds no night") &&
        !line.starts_with("veltar: a post cut short by an earlier run ("))
      return false;
  }
  return true;
}

// Every crash point of one fixture that breaks the promise, with what
// broke first; *points is the number of crash points.
std::vector<std::string> BrokenCrashPoints(const StopFixture& fixture,
                                           long* points) {
  // The whole run once, to learn its writes and what it leaves.
  TempDir reference;
  BbsFixture f(reference.path().string());
  fixture.describe(f);
  f.Write();
  const MessageBaseReader before(f.AreaBase(f.areas.front()));
  const ByteVector usersBefore = f.UserImage();
  const ProgramResult whole = CrashRun(reference.path().string(), 0, kTime);
  long writes = 0;
  if (whole.exitCode != 0 ||
      std::sscanf(whole.errors.c_str(), "writes %ld", &writes) != 1)
    return {"the whole run failed: " + whole.output + whole.errors};
  const MessageBaseReader finished(f.AreaBase(f.areas.front()));
  std::vector<std::string> broken = finished.Check();
  if (finished.headers.size() != before.headers.size() + 5)
    broken.push_back("the whole run did not post five messages");
  // Both files grew during the run.
  if (finished.hdr.size() <= before.hdr.size() ||
      finished.msg.size() <= before.msg.size())
    broken.push_back("the whole run grew no file");
  const ByteVector usersFinished = ReadBytes(f.File("USER.SL2"));
  if (usersFinished == usersBefore) broken.push_back("nobody expired");
  if (!broken.empty()) return broken;
  std::size_t longest = 0;
  for (const ReadHeader& h : finished.headers)
    longest = std::max(longest, h.blocks.size());
  const PromiseLimits inFlight{1, static_cast<int>(longest)};

  auto crashPoint = [&](long stopAt) {
    TempDir dir;
    BbsFixture g(dir.path().string());
    fixture.describe(g);
    g.Write();
    const std::string area = g.AreaBase(g.areas.front());
    const ProgramResult killed = CrashRun(dir.path().string(), stopAt, kTime);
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
    const RunDiagnostics said = SplitSummary(next.errors);
    if (next.exitCode != 0 || !SaysOnlyItResumes(said.lines) ||
        said.summary.empty())
      problems.push_back("next run ended with " +
                         std::to_string(next.exitCode) + ": " + next.output +
                         next.errors);
    const MessageBaseReader after(area);
    // Clean, with nothing left in flight: the post cut short was mended.
    add("after the next run: ", after.Check());
    add("after the next run: ", CheckAreaPromise(before, after, {0, 0}));
    // And so says the sysop's own check, which a unit may run before
    // every night.
    const ProgramResult check = RunProgram(ProgramRun{
        VELTAR_BBS_BINARY, dir.path().string(), "", {}, 30, {"check"}});
    if (check.exitCode != 0)
      problems.push_back("after the next run: veltar-bbs check ended with " +
                         std::to_string(check.exitCode) + ": " + check.output);
    // Everything the next run posted is sound.
    add("next run's own posts: ", CheckAreaPromise(crashed, after, {0, 0}));
    // The night's messages once each: none twice, none missing.
    if (AddressedSubjects(after) != AddressedSubjects(finished))
      problems.push_back(
          "after the next run: the messages differ from the whole run's (" +
          std::to_string(after.headers.size()) + " of " +
          std::to_string(finished.headers.size()) + ")");
    if (ReadBytes(g.File("USER.SL2")) != usersFinished)
      problems.push_back("after the next run: USER.SL2 is not as expected");
    // Every notice once, and the report whole, as the run that was never
    // killed left them.
    if (ChainSubjects(after) != ChainSubjects(finished))
      problems.push_back(
          "after the next run: the members' mail differs "
          "from the whole run's");
    if (ReportLines(after) != ReportLines(finished))
      problems.push_back("after the next run: the report is not whole");
    if (problems.empty()) return std::string();
    return "write " + std::to_string(stopAt) + " of " + std::to_string(writes) +
           ": " + problems.front() + " (" + std::to_string(problems.size()) +
           " problems)";
  };

  *points = writes;
  return BrokenAtCrashPoints(writes, crashPoint);
}

TEST(CrashTest, KilledAtEveryWrite) {
  for (const StopFixture& fixture : kStopFixtures) {
    SCOPED_TRACE(fixture.what);
    long points = 0;
    EXPECT_EQ(BrokenCrashPoints(fixture, &points), std::vector<std::string>{});
    EXPECT_GT(points, 30);
  }
}

}  // namespace
}  // namespace veltar::testing
