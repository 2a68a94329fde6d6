// The area's locks as one guard: .HDR, .MSG, .MBR in that order, given back
// in reverse; all or none, so a refused lock leaves nothing held and tries
// no file after it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "msgbase/AreaImages.h"
#include "msgbase/AreaLocks.h"
#include "msgbase/PostRecovery.h"

namespace veltar::msgbase {
namespace {

using testing::HdrImage;
using testing::Image;
using testing::kHdrPath;
using testing::kMbrPath;
using testing::kMsgPath;
using testing::MbrImage;
using testing::MsgImage;

using testing::LockLogDos;
using Log = std::vector<std::pair<bool, dos::Handle>>;

struct Area : testing::SimArea<LockLogDos> {
  Area() {
    const Image mbr = MbrImage({"BOB"});
    Put(HdrImage(), MsgImage(), &mbr);
    EXPECT_TRUE(Open());
    records.SetMultinode(true);
  }
  dos::Handle h() { return base.hdrFile().file.handle; }
  dos::Handle m() { return base.msgFile().file.handle; }
  dos::Handle b() { return base.mbrFile().file.handle; }
  int Held() const {
    return dos.HeldLockCount(kHdrPath) + dos.HeldLockCount(kMsgPath) +
           dos.HeldLockCount(kMbrPath);
  }
};

TEST(AreaLocksTest, TakenInThePostsOrderAndGivenBackInReverse) {
  Area area;
  {
    const AreaLocks locks(area.base);
    ASSERT_TRUE(locks);
    EXPECT_EQ(locks.refused(), nullptr);
    EXPECT_EQ(area.Held(), 3);
  }
  EXPECT_EQ(area.dos.log, (Log{{true, area.h()},
                               {true, area.m()},
                               {true, area.b()},
                               {false, area.b()},
                               {false, area.m()},
                               {false, area.h()}}));
  area.dos.log.clear();
  {
    const AreaLocks locks(area.base, /*withMembers=*/false);
    EXPECT_TRUE(locks);
  }
  EXPECT_EQ(area.dos.log, (Log{{true, area.h()},
                               {true, area.m()},
                               {false, area.m()},
                               {false, area.h()}}));
  EXPECT_EQ(area.Held(), 0);
}

TEST(AreaLocksTest, ARefusedLockLeavesNoneHeldAndTriesNoFileAfterIt) {
  for (const std::string& held : {kHdrPath, kMsgPath, kMbrPath}) {
    SCOPED_TRACE(held);
    Area area;
    area.dos.HoldExternalLock(held, 0, 12);
    const AreaLocks locks(area.base);
    EXPECT_FALSE(locks);
    ASSERT_NE(locks.refused(), nullptr);
    EXPECT_EQ(locks.refused()->file.name, held);
    // Only the external lock is left, while the guard still lives.
    EXPECT_EQ(area.Held(), 1);
    const dos::Handle refused = locks.refused()->file.handle;
    bool after = false;
    for (const auto& [lock, handle] : area.dos.log) {
      if (handle == refused) after = true;
      if (after && lock) {
        EXPECT_EQ(handle, refused) << "a later file tried";
      }
    }
    EXPECT_EQ(area.dos.console(), "LOCK Error 33 on file " + held + "\n");
    area.dos.ReleaseExternalLock(held);
  }
}

// The heal is one of the guard's users: a refused .HDR lock looks at
// nothing and asks no lock of the other files.
TEST(AreaLocksTest, AHealWhoseHdrLockIsRefusedTriesNoOther) {
  Area area;
  area.dos.HoldExternalLock(kHdrPath, 0, 12);
  PostPlan plan;
  plan.headerRecord = 1;
  plan.textRecords = {1};
  const HealResult result = HealInterruptedPost(area.base, plan);
  EXPECT_FALSE(result.locked);
  EXPECT_EQ(result.outcome, HealOutcome::NothingToDo);
  for (const auto& [lock, handle] : area.dos.log) {
    EXPECT_EQ(handle, area.h()) << "a lock asked of another file";
  }
  EXPECT_EQ(area.dos.console(), "LOCK Error 33 on file " + kHdrPath + "\n");
}

}  // namespace
}  // namespace veltar::msgbase
