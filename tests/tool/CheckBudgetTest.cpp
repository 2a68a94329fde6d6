// veltar-bbs check on a multinode BBS over the simulated DOS, whose clock a
// slow disk moves on: an area's header locks are never held past the lock
// budget at a stretch (the check gives them up for a moment and takes them
// again), what it reports is what a check of the area in one piece reports,
// and an area a node changed meanwhile is checked again from its start.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "simdos/SimDos.h"
#include "support/BbsFixture.h"
#include "support/BbsFolder.h"
#include "support/TempDir.h"
#include "tool/BbsTool.h"
#include "tool/LockBudget.h"

namespace veltar::testing {
namespace {

namespace fs = std::filesystem;

// A slow disk: 1.5 s a read. The check reads each file in large pieces, so
// it takes reads as slow as that for it to hold the locks past the budget.
constexpr std::uint64_t kReadMicros = 1'500'000;

// The simulated DOS, timing each hold of a file's header lock by its clock;
// `changeAt` makes a node's change to MAIL.HDR while the check has given its
// lock up after holding it past the budget.
class TimedDos : public dos::SimDos {
 public:
  dos::DosError Open(std::string_view path, dos::OpenMode mode,
                     dos::Handle* handle) override {
    const dos::DosError code = SimDos::Open(path, mode, handle);
    if (code == dos::kOk) names_[*handle] = std::string(path);
    return code;
  }
  dos::DosError LockRegion(dos::Handle handle, std::uint32_t offset,
                           std::uint32_t length) override {
    const dos::DosError code = SimDos::LockRegion(handle, offset, length);
    if (code == dos::kOk && offset == 0 && length == 12) {
      since_[handle] = microsOfDay();
    }
    return code;
  }
  dos::DosError UnlockRegion(dos::Handle handle, std::uint32_t offset,
                             std::uint32_t length) override {
    const dos::DosError code = SimDos::UnlockRegion(handle, offset, length);
    if (offset != 0 || length != 12 || !since_.contains(handle)) return code;
    const std::uint64_t held = microsOfDay() - since_[handle];
    longest_ = std::max(longest_, held);
    since_.erase(handle);
    const bool mailHeader = names_[handle].ends_with("MAIL.HDR");
    if (mailHeader && held > kBudgetMicros) ++heldToTheBudget_;
    if (mailHeader && held > kBudgetMicros && changeAt_) {
      // The node's post, made while the check stands aside.
      dos::Handle node = dos::kNoHandle;
      std::uint32_t done = 0;
      if (SimDos::Open(names_[handle], dos::OpenMode::ReadWriteDenyNone,
                       &node) == dos::kOk) {
        (void)SimDos::Write(
            node, changeAt_->first, changeAt_->second.data(),
            static_cast<std::uint32_t>(changeAt_->second.size()), &done);
        (void)SimDos::Close(node);
      }
      changeAt_.reset();
    }
    return code;
  }

  void ChangeWhileAside(std::uint32_t position, ByteVector bytes) {
    changeAt_.emplace(position, std::move(bytes));
  }
  std::uint64_t longest() const { return longest_; }
  int heldToTheBudget() const { return heldToTheBudget_; }

 private:
  static constexpr std::uint64_t kBudgetMicros = tool::kLockBudgetMillis * 1000;
  std::map<dos::Handle, std::string> names_;
  std::map<dos::Handle, std::uint64_t> since_;
  std::uint64_t longest_ = 0;
  int heldToTheBudget_ = 0;  // holds of MAIL.HDR that reached it
  std::optional<std::pair<std::uint32_t, ByteVector>> changeAt_;
};

// Two nodes; MAIL with 150 messages of two blocks each, its message count
// wrong.
class LargeArea : public BbsImage {
 public:
  LargeArea()
      : BbsImage(
            [](BbsFixture& f) {
              f.nodeCount = 2;
              f.users = {{"ALICE", {126, 12, 29}}};
              FixtureArea& mail = f.areas.front();
              mail.members = {"ALICE"};
              for (int i = 0; i < 150; ++i) {
                FixtureMessage m;
                m.to = "ALICE";
                m.lines = {"Message " + std::to_string(i),
                           std::string(300, 'x')};
                mail.messages.push_back(m);
              }
            },
            [](const BbsFixture& f) {
              Patch32(f.AreaBase(f.areas.front()) + ".HDR", kCount, 999);
            }) {}

  static constexpr std::uint32_t kCount = 12 + 83;  // the message count
};

struct Checked {
  int code = 0;
  std::string output;
};

Checked Check(TimedDos& dos) {
  std::ostringstream errors;
  const int code = tool::RunBbsTool(dos, {"check"}, errors);
  return {code, dos.console()};
}

TEST(CheckBudgetTest, AreaLocksAreGivenUpPastTheBudgetAndTheFindingsStand) {
  const LargeArea area;
  TimedDos fast;
  area.Put(fast);
  const Checked whole = Check(fast);
  ASSERT_EQ(whole.code, kProblemsFoundExit) << whole.output;
  ASSERT_NE(whole.output.find("message count 999"), std::string::npos)
      << whole.output;
  ASSERT_EQ(fast.heldToTheBudget(), 0);

  TimedDos slow;
  area.Put(slow);
  slow.SetReadDelayMicros(kReadMicros);
  const Checked paused = Check(slow);
  EXPECT_EQ(paused.code, whole.code);
  EXPECT_EQ(paused.output, whole.output);
  EXPECT_GT(slow.heldToTheBudget(), 0)
      << "the check never held a lock that long";
  // Each hold ends at the first look past the budget, within the few reads
  // between two looks (one after each piece of a file, and between the
  // files), and a second for the clock's own readings.
  EXPECT_LE(slow.longest(),
            tool::kLockBudgetMillis * 1000 + 6 * kReadMicros + 1'000'000);
}

// A node posts while the check stands aside: what the check had found of
// the area is dropped and the area checked again as the node left it (the
// count put right by the "post"), reported once.
TEST(CheckBudgetTest, AnAreaChangedWhileTheCheckStoodAsideIsCheckedAgain) {
  const LargeArea area;
  TimedDos dos;
  area.Put(dos);
  dos.SetReadDelayMicros(kReadMicros);
  ByteVector count(4);
  StoreU32(count, 0, 150);
  dos.ChangeWhileAside(LargeArea::kCount, count);
  const Checked checked = Check(dos);
  EXPECT_EQ(checked.code, 0) << checked.output;
  EXPECT_EQ(checked.output.find("message count"), std::string::npos)
      << checked.output;
  EXPECT_NE(checked.output.find("no problems"), std::string::npos)
      << checked.output;
  EXPECT_GT(dos.heldToTheBudget(), 1);
}

}  // namespace
}  // namespace veltar::testing
