// Signals to a real run while it waits for an area lock that another node
// holds: the run stops between two users, never inside a post, with its
// console text written out, a line on standard error saying where it stopped,
// and exit code 75. A second signal ends a long lock wait at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "run/RunState.h"
#include "support/BbsFixture.h"
#include "support/MessageBaseReader.h"
#include "support/Peer.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/VeltarProcess.h"

namespace veltar::testing {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two nodes, so that posting locks MAIL; three users due, in name order.
struct StopScene {
  StopScene() : f(dir.path().string()) {
    f.nodeCount = 2;
    f.areas.front().members = {"ANN", "BOB", "CAROL"};
    f.users = {{"ANN", sample::DaysFromToday(7)},
               {"BOB", sample::DaysFromToday(1)},
               {"CAROL", sample::DaysFromToday(7)}};
    f.Write();
    base = f.AreaBase(f.areas.front());
  }

  // The run is started; once it holds MAIL.HDR and MAIL.MSG at once, inside
  // the first notice's post (whose "Saving" is kept back meanwhile), another
  // node takes MAIL.MBR, which the post locks last, and holds it.
  void StartRunWaitingForTheMemberFile(double peerSeconds) {
    run = std::make_unique<VeltarProcess>(
        f.folder(), logs.File("errors"),
        VeltarStart::ToFile(logs.File("console")));
    peer = std::make_unique<Peer>(
        std::vector<std::string>{"lock-inside", base + ".HDR", base + ".MSG",
                                 base + ".MBR", std::to_string(peerSeconds)});
    ASSERT_TRUE(peer->WaitUntilLocked(40));
  }

  std::string Console() const { return ReadFile(logs.File("console")); }

  TempDir dir;
  TempDir logs;
  BbsFixture f;
  std::string base;
  std::unique_ptr<Peer> peer;
  std::unique_ptr<VeltarProcess> run;
};

// VELTAR.RPT's one user line is ANN's.
::testing::AssertionResult ReportListsAnnAlone(const StopScene& scene) {
  const std::string report = ReadFile(scene.f.File("VELTAR.RPT"));
  const std::size_t lines = report.find("\\LG\r\n");
  if (lines != std::string::npos &&
      report.substr(lines + 5).starts_with("ANN ") &&
      report.find("\r\n", lines + 5) == report.size() - 2) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << report;
}

// One signal in the middle of ANN's post: her notice is posted whole once
// the node lets go, the report of it is mailed, and BOB is not looked at.
TEST(StopSignalTest, OneSignalStopsTheRunBetweenTwoUsers) {
  struct Case {
    int signal;
    const char* name;
  };
  for (const Case& c : {Case{SIGTERM, "SIGTERM"}, Case{SIGINT, "SIGINT"},
                        Case{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(c.name);
    StopScene scene;
    ASSERT_NO_FATAL_FAILURE(scene.StartRunWaitingForTheMemberFile(1.5));
    ASSERT_EQ(kill(scene.run->pid(), c.signal), 0);

    EXPECT_EQ(scene.run->Wait(), run::kPartialExit);
    EXPECT_EQ(scene.Console(), "Saving.Saving.");
    EXPECT_EQ(scene.run->Errors(),
              std::string(c.name) +
                  ": stopped after 1 user, before BOB; the users from there "
                  "on were not looked at\n");
    EXPECT_TRUE(ReportListsAnnAlone(scene));
    EXPECT_EQ(scene.peer->Wait(), 0);

    MessageBaseReader reader(scene.base);
    EXPECT_EQ(reader.Check(), std::vector<std::string>{});
    ASSERT_EQ(reader.headers.size(), 2u);
    EXPECT_EQ(reader.headers[0].toName, "ANN");
    EXPECT_EQ(reader.headers[1].toName, "SYSOP NAME");
    ProgramResult check = RunProgram(
        ProgramRun{VELTAR_BBS_BINARY, scene.f.folder(), "", {}, 60}, {"check"});
    EXPECT_EQ(check.exitCode, 0) << check.output;
  }
}

// The node holds MAIL.MBR far longer than the run would wait for it. A
// second signal ends the wait at once: the lock counts as refused, ANN's
// post goes on without it, and the report is not mailed.
TEST(StopSignalTest, SecondSignalEndsALongLockWaitAtOnce) {
  StopScene scene;
  ASSERT_NO_FATAL_FAILURE(scene.StartRunWaitingForTheMemberFile(120));
  ASSERT_EQ(kill(scene.run->pid(), SIGTERM), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto second = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(scene.run->pid(), SIGTERM), 0);

  EXPECT_EQ(scene.run->Wait(), run::kPartialExit)
      << scene.run->Errors() << scene.Console();
  // The record layer alone waits 46 times 9 ticks (about 23 s) before it
  // gives a lock up.
  EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::seconds(8));
  const std::string console = scene.Console();
  EXPECT_TRUE(console.starts_with("Saving")) << console;
  EXPECT_NE(console.find("LOCK Error 33 on file "), std::string::npos)
      << console;
  EXPECT_EQ(scene.run->Errors(),
            "SIGTERM: stopped after 1 user, before BOB; the users from there "
            "on were not looked at; the report was not mailed (asked twice to "
            "stop), VELTAR.RPT has it\n");
  EXPECT_TRUE(ReportListsAnnAlone(scene));

  MessageBaseReader reader(scene.base);
  EXPECT_EQ(reader.error(), "");
  for (const ReadHeader& header : reader.headers) {
    EXPECT_EQ(header.toName, "ANN");
  }
}

}  // namespace
}  // namespace veltar::testing
