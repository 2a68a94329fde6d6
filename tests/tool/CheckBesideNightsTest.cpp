// veltar-bbs check beside nights on a single-node BBS, between real
// processes: nothing is locked there, yet no check ever reads a post half
// made (it waits for a night at work, and reads again what a night changed
// under it), and no night is kept from starting by a check.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/BbsFixture.h"
#include "support/MessageBaseReader.h"
#include "support/TempDir.h"
#include "tool/ToolRun.h"

namespace veltar::testing {
namespace {

TEST(CheckBesideNightsTest, ALoopOfChecksBesideNightsNeverReadsAPostHalfMade) {
  constexpr int kNights = 5;
  constexpr std::int32_t kNotices = 100;
  TempDir dir;
  BbsFixture f(dir.path().string());
  f.largeUsers = sample::LargeUsers{2000, false, kNotices, 7};
  f.Write();
  const std::string folder = dir.path().string();
  ASSERT_EQ(RunTool(folder, {"check", "--strict"}).exitCode, 0);

  std::vector<ProgramResult> nights;
  std::atomic<bool> done{false};
  std::atomic<int> checked{0};
  // Between two nights, checks that begin and end with no night at work;
  // each night then begins while the checks go on, in one's middle or
  // beside one.
  std::thread runs([&] {
    for (int night = 0; night < kNights; ++night) {
      const int before = checked;
      while (checked < before + 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      nights.push_back(RunProgram(
          ProgramRun{VELTAR_BINARY, folder, "", {}, 120, {"--again"}}));
    }
    done = true;
  });
  std::vector<ProgramResult> checks;
  while (!done) {
    checks.push_back(RunTool(folder, {"check", "--strict"}));
    ++checked;
  }
  runs.join();

  for (const ProgramResult& night : nights) {
    EXPECT_EQ(night.exitCode, 0) << night.errors;
  }
  int waited = 0;
  for (const ProgramResult& check : checks) {
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
    if (HasLine(check.errors, "a run is at work on this BBS: process ")) {
      ++waited;
    }
  }
  EXPECT_GE(checks.size(), std::size_t{2 * kNights});
  EXPECT_GT(waited, 0) << "no check met a night at work";
  const MessageBaseReader mail(f.AreaBase(f.areas.front()));
  EXPECT_EQ(mail.Check(), std::vector<std::string>{});
  EXPECT_EQ(mail.headers.size(), std::size_t{kNights * (kNotices + 1)});
}

}  // namespace
}  // namespace veltar::testing
