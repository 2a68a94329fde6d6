// Signals to a real run while it waits for an area lock that another node
// holds (the first is the check of MAIL before the night): the run stops
// between two users, never inside a post (the walk has not begun: before
// the first), with a line on standard error saying where it stopped, and
// exit code 75. A second signal ends a long lock wait at once. That a post
// a signal comes in is posted whole is DriverStopTest's.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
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

  // Another node holds MAIL.MBR for the seconds given; the run is started
  // and waited for until it waits for that lock, as it checks MAIL before
  // the night.
  void StartRunWaitingForTheMemberFile(double peerSeconds) {
    peer = std::make_unique<Peer>(std::vector<std::string>{
        "ofd-lock", base + ".MBR", "0", "12", std::to_string(peerSeconds)});
    ASSERT_TRUE(peer->WaitUntilLocked());
    run = std::make_unique<VeltarProcess>(
        f.folder(), logs.File("errors"),
        VeltarStart::ToFile(logs.File("console")));
    ASSERT_TRUE(run->WaitUntilWaiting());
  }

  std::string Console() const { return ReadFile(logs.File("console")); }

  TempDir dir;
  TempDir logs;
  BbsFixture f;
  std::string base;
  std::unique_ptr<Peer> peer;
  std::unique_ptr<VeltarProcess> run;
};

// One signal while the run waits for the area to check it: once the node
// lets go, the check is made and the run stops before its first user, with
// nothing written into MAIL and no report.
TEST(StopSignalTest, OneSignalStopsTheRunBetweenTwoUsers) {
  struct Case {
    int signal;
    const char* name;
  };
  for (const Case& c : {Case{SIGTERM, "SIGTERM"}, Case{SIGINT, "SIGINT"},
                        Case{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(c.name);
    StopScene scene;
    const ByteVector hdr = ReadBytes(scene.base + ".HDR");
    ASSERT_NO_FATAL_FAILURE(scene.StartRunWaitingForTheMemberFile(3));
    ASSERT_EQ(kill(scene.run->pid(), c.signal), 0);

    EXPECT_EQ(scene.run->Wait(), kPartialExit);
    EXPECT_EQ(scene.Console(), "");
    EXPECT_EQ(SplitSummary(scene.run->Errors()).lines,
              "veltar: " + std::string(c.name) +
                  ": stopped after 0 users, before ANN; the users from there "
                  "on were not looked at\n");
    EXPECT_FALSE(std::filesystem::exists(scene.f.File("VELTAR.RPT")));
    EXPECT_EQ(scene.peer->Wait(), 0);

    EXPECT_EQ(ReadBytes(scene.base + ".HDR"), hdr);
    ProgramResult check = RunProgram(
        ProgramRun{VELTAR_BBS_BINARY, scene.f.folder(), "", {}, 60}, {"check"});
    EXPECT_EQ(check.exitCode, 0) << check.output;
  }
}

// The node holds MAIL.MBR far longer than the run would wait for it. A
// second signal ends the wait at once: the lock counts as refused, MAIL is
// neither checked nor posted into tonight, and the run stops before ANN.
TEST(StopSignalTest, SecondSignalEndsALongLockWaitAtOnce) {
  StopScene scene;
  const ByteVector hdr = ReadBytes(scene.base + ".HDR");
  ASSERT_NO_FATAL_FAILURE(scene.StartRunWaitingForTheMemberFile(120));
  ASSERT_EQ(kill(scene.run->pid(), SIGTERM), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto second = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(scene.run->pid(), SIGTERM), 0);

  EXPECT_EQ(scene.run->Wait(), kPartialExit)
      << scene.run->Errors() << scene.Console();
  // The record layer alone waits 46 times 9 ticks (about 23 s) before it
  // gives a lock up.
  EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::seconds(8));
  EXPECT_EQ(scene.Console().find("Saving"), std::string::npos)
      << scene.Console();
  const std::string errors = scene.run->Errors();
  EXPECT_NE(errors.find("veltar: MAIL was not checked: " + scene.base +
                        ".MBR: its header lock was refused; nothing goes "
                        "into MAIL tonight"),
            std::string::npos)
      << errors;
  EXPECT_NE(
      errors.find("\nveltar: SIGTERM: stopped after 0 users, before ANN; the "
                  "users from there on were not looked at\n"),
      std::string::npos)
      << errors;
  EXPECT_EQ(ReadBytes(scene.base + ".HDR"), hdr);
  EXPECT_FALSE(std::filesystem::exists(scene.f.File("VELTAR.RPT")));
}

}  // namespace
}  // namespace veltar::testing
