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
  constexpr std::int32_t kNotices = 150;
  TempDir dir;
  BbsFixture f(dir.path().string());
  f.largeUsers = sample::LargeUsers{2000, false, kNotices, 7};
  f.Write();
  const std::string folder = dir.path().string();
  ASSERT_EQ(RunTool(folder, {"check", "--strict"}).exitCode, 0);

  std::vector<ProgramResult> nights;
  std::atomic<bool> done{false};
  // Gaps of different lengths between the nights, so that checks run
  // between them and nights start in the middle of checks.
  std::thread runs([&] {
    for (int night = 0; night < kNights; ++night) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150 * night));
      nights.push_back(RunProgram(
          ProgramRun{VELTAR_BINARY, folder, "", {}, 120, {"--again"}}));
    }
    done = true;
  });
  std::vector<ProgramResult> checks;
  while (!done) checks.push_back(RunTool(folder, {"check", "--strict"}));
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
  EXPECT_GT(checks.size(), std::size_t{kNights});
  EXPECT_GT(waited, 0) << "no check met a night at work";
  const MessageBaseReader mail(f.AreaBase(f.areas.front()));
  EXPECT_EQ(mail.Check(), std::vector<std::string>{});
  EXPECT_EQ(mail.headers.size(), std::size_t{kNights * (kNotices + 1)});
}

}  // namespace
}  // namespace veltar::testing
