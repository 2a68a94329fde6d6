// The record layer beside another process that uses the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "bbsdata/FreeList.h"
#include "bbsdata/RecordFile.h"
#include "dos/LinuxDos.h"
#include "dos/Multitasker.h"
#include "support/Peer.h"
#include "support/TempDir.h"

namespace veltar::bbsdata {
namespace {

// With these two, record 1 starts at byte 24, record 2 at 56, and a file of two records ends at
// 88.
constexpr std::uint16_t kRecordSize = 32;
constexpr std::int32_t kDataStart = 24;

// Runs the layer on a real file, with a Peer as the other process. The order of the members
// matters: the path is made from the directory, and the layer is built on the DOS and the
// multitasker.
class ProcessRecords : public ::testing::Test {
 protected:
  ProcessRecords() : multitasker(dos), records(dos, multitasker) {
    // Two records of 0x11 and 0x12 behind the header.
    std::vector<unsigned char> image(kDataStart + 2 * kRecordSize, 0);
    PutU16(image, 2, kRecordSize);
    PutI32(image, 4, kDataStart);
    std::fill(image.begin() + kDataStart, image.begin() + kDataStart + 32,
              0x11);
    std::fill(image.begin() + kDataStart + 32, image.end(), 0x12);
    testing::WriteBytes(path, image);
    file.file.SetName(path);
    multitasker.DetectMultitasker();
  }

  testing::TempDir dir;
  std::string path = dir.File("USER.SL2");
  dos::LinuxDos dos;
  dos::Multitasker multitasker;
  RecordLayer records;
  RecordFile file;
};

TEST_F(ProcessRecords, LockWaitsForAnotherProcessToLetGo) {
  records.SetMultinode(true);
  // Opened before the peer takes its lock, since on a multinode system the open needs the header
  // lock itself.
  ASSERT_TRUE(records.OpenRecordFile(file, {}));

  // The peer holds bytes 0 to 11, the header, which is the range the layer locks.
  testing::Peer holder({"ofd-lock", path, "0", "12", "2"});
  // Without this the layer could ask first and get the lock at once.
  ASSERT_TRUE(holder.WaitUntilLocked());
  const auto wallStart = std::chrono::steady_clock::now();
  // std::clock counts the processor time used, the steady clock the time passed. A wait that
  // sleeps lets the second run far ahead of the first.
  const std::clock_t cpuStart = std::clock();
  EXPECT_TRUE(records.LockRecordFile(file));
  const double cpu = static_cast<double>(std::clock() - cpuStart) /
                     static_cast<double>(CLOCKS_PER_SEC);
  const double wall = std::chrono::duration<double>(
                          std::chrono::steady_clock::now() - wallStart)
                          .count();
  EXPECT_EQ(holder.Wait(), 0);
  // It had to wait for the holder, and slept rather than spun meanwhile.
  EXPECT_GT(wall, 1.0);
  EXPECT_LT(cpu, wall / 2) << "cpu " << cpu << " s of " << wall << " s";

  // Asked from another process while the lock is held here, and again after it is let go.
  EXPECT_EQ(testing::RunPeer({"try-lock", path, "0", "12"}),
            testing::kPeerLockRefused);
  records.UnlockRecordFile(file);
  EXPECT_EQ(testing::RunPeer({"try-lock", path, "0", "12"}),
            testing::kPeerGotLock);
}

TEST_F(ProcessRecords, RecordsAppendedByAnotherProcessCanBeRead) {
  ASSERT_TRUE(records.OpenRecordFile(file, {}));
  ASSERT_EQ(records.RecordCount(file), 2);
  // The peer adds 96 bytes of value 119, which is three records of 32, so the count goes from 2 to
  // 5.
  ASSERT_EQ(testing::RunPeer({"append", path, "96", "119"}), 0);

  std::vector<std::uint8_t> record(kRecordSize, 0);
  // Record 5 lies past the end seen at the open, and the read has to reach it all the same.
  records.ReadRecord(file, 5, record);
  EXPECT_EQ(record, std::vector<std::uint8_t>(kRecordSize, 119));
  EXPECT_EQ(records.RecordCount(file), 5);
  EXPECT_EQ(NextRecordNumber(records, file), 6);
}

TEST_F(ProcessRecords, AllocationRereadsAHeaderChangedByAnotherProcess) {
  ASSERT_TRUE(records.OpenRecordFile(file, {}));
  // Locked before the peer changes the header, so the copy in memory is out of date by the time of
  // the allocation, which has to read it again.
  ASSERT_TRUE(records.LockRecordFile(file));
  // Another node freed record 2 after this one opened the file.
  ASSERT_EQ(testing::RunPeer({"write-at", path, std::to_string(kDataStart + 32),
                              "FF0000000000"}),
            0);
  // The list's head at byte 8, low byte first, now names record 2.
  ASSERT_EQ(testing::RunPeer({"write-at", path, "8", "02000000"}), 0);
  // Taking record 2 empties the list, so the same call appends records 3 to 18 and makes 3 the new
  // head.
  EXPECT_EQ(AllocateRecord(records, file), 2);
  records.UnlockRecordFile(file);
  std::vector<unsigned char> bytes = testing::ReadBytes(path);
  EXPECT_EQ(GetI32(bytes, 8), 3);           // the last free one: the file grew
  EXPECT_EQ(bytes[kDataStart + 32], 0xFF);  // until the caller writes it
  EXPECT_EQ(bytes.size(),
            static_cast<std::size_t>(kDataStart + 2 * 32 + 16 * 32));
}

}  // namespace
}  // namespace veltar::bbsdata
