// The one start-up of the run, the tool and the fixtures: its order as the
// DOS sees it and the exit hooks at its end.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bbsdata/RecordImage.h"
#include "run/Startup.h"
#include "simdos/SimDos.h"
#include "support/ConfigImage.h"

namespace veltar::run {
namespace {

// The start-up's calls in order, a run of the same call counted once.
class OrderDos : public dos::SimDos {
 public:
  void Interrupt(std::uint8_t number, dos::Registers& regs) override {
    Note("interrupt");
    SimDos::Interrupt(number, regs);
  }
  dos::DosVersion Version() override {
    Note("version");
    return SimDos::Version();
  }
  dos::DosTime GetTime() override {
    Note("time");
    return SimDos::GetTime();
  }

  std::vector<std::string> calls;

 private:
  void Note(const std::string& call) {
    if (calls.empty() || calls.back() != call) calls.push_back(call);
  }
};

// The multitasker is detected before the record layer reads the DOS
// version; the time of day is read for the seed only when none is given.
TEST(StartupTest, StartsInOrder) {
  struct Case {
    std::optional<std::uint32_t> seed;
    bool readOnly;
    std::vector<std::string> calls;
  };
  for (const Case& c : {
           Case{1, false, {"interrupt", "version"}},
           Case{std::nullopt, false, {"interrupt", "version", "time"}},
           Case{7, true, {"interrupt", "version"}},
       }) {
    SCOPED_TRACE(c.readOnly);
    OrderDos dos;
    Startup startup(dos, {.randomSeed = c.seed, .readOnly = c.readOnly});
    EXPECT_EQ(dos.calls, c.calls);
    EXPECT_EQ(startup.records.readOnly(), c.readOnly);
  }
}

// At its end every exit hook runs, the latest first, even past hooks that
// halt or stop with a run error; then the user file left open closes.
TEST(StartupTest, EndRunsEveryHookInReverseOrder) {
  dos::SimDos dos;
  dos.PutFile("CONFIG.SL2", testing::ConfigImage());
  std::vector<std::uint8_t> users(24 + 256, 0);
  bbsdata::PutU16(users, 2, 256);
  bbsdata::PutI32(users, 4, 24);
  dos.PutFile("C:\\BBS\\USER.SL2", users);
  std::vector<int> ran;
  std::size_t openBefore = 0;
  {
    Startup startup(dos, {.randomSeed = 1});
    ASSERT_TRUE(startup.bbs.LoadBbsConfig(bbsdata::Config));
    openBefore = dos.openHandleCount();
    ASSERT_TRUE(startup.users.OpenUserFile());
    ASSERT_EQ(dos.openHandleCount(), openBefore + 1);
    startup.hooks.Install([&] { ran.push_back(1); });
    startup.hooks.Install([&] {
      ran.push_back(2);
      dos::Halt(kFileHaltExit);
    });
    startup.hooks.Install([&] {
      ran.push_back(3);
      dos::RunErrorStop(dos::kFileNotOpen);
    });
  }
  EXPECT_EQ(ran, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(dos.openHandleCount(), openBefore);
}

}  // namespace
}  // namespace veltar::run
