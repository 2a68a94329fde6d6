// The view that keeps every write to itself, over real files: what it
// writes, makes, renames and removes it sees, and the disk never does; its
// locks on the disk are a reader's.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dos/ScratchDos.h"
#include "dos/SystemDos.h"
#include "simdos/SimDos.h"
#include "support/FolderSnapshot.h"
#include "support/TempDir.h"

namespace veltar::dos {
namespace {

using testing::FolderSnapshot;
using testing::TakeSnapshot;
using testing::TempDir;
using testing::WriteBytes;

class ScratchDosTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }
  void Put(const std::string& name, const std::string& bytes) {
    WriteBytes(Path(name), {bytes.begin(), bytes.end()});
  }
  // The whole file as `dos` reads it through one handle.
  std::string Get(Dos& dos, const std::string& name) {
    Handle handle = kNoHandle;
    if (dos.Open(Path(name), OpenMode::ReadOnly, &handle) != kOk) return "?";
    std::uint32_t size = 0;
    EXPECT_EQ(dos.FileSize(handle, &size), kOk);
    std::string bytes(size, '\0');
    std::uint32_t got = 0;
    EXPECT_EQ(dos.Read(handle, 0, bytes.data(), size, &got), kOk);
    EXPECT_EQ(got, size);
    EXPECT_EQ(dos.Close(handle), kOk);
    return bytes;
  }
  FolderSnapshot Disk() const { return TakeSnapshot(dir_.path()); }

  TempDir dir_;
  std::unique_ptr<Dos> disk_ = MakeSystemDos();
  ScratchDos view_{*disk_};
};

// Writes land in the view, across pages and past the end; the reads that
// follow see them with the disk's bytes around them, and the disk keeps
// every byte and its time.
TEST_F(ScratchDosTest, WritesStayInTheView) {
  std::string original(10000, '\0');
  for (std::size_t i = 0; i < original.size(); ++i)
    original[i] = static_cast<char>('a' + i % 26);
  Put("USER.SL2", original);
  const FolderSnapshot before = Disk();

  Handle handle = kNoHandle;
  ASSERT_EQ(view_.Open(Path("USER.SL2"), OpenMode::ReadWriteDenyNone, &handle),
            kOk);
  std::uint32_t done = 0;
  ASSERT_EQ(view_.Write(handle, 4090, "ACROSS", 6, &done), kOk);  // 2 pages
  EXPECT_EQ(done, 6u);
  ASSERT_EQ(view_.Write(handle, 12000, "END", 3, &done), kOk);  // past it
  ASSERT_EQ(view_.Commit(handle), kOk);
  std::uint32_t size = 0;
  ASSERT_EQ(view_.FileSize(handle, &size), kOk);
  EXPECT_EQ(size, 12003u);
  ASSERT_EQ(view_.Close(handle), kOk);

  std::string expected = original;
  expected.replace(4090, 6, "ACROSS");
  expected.resize(12000, '\0');
  expected += "END";
  EXPECT_EQ(Get(view_, "USER.SL2"), expected);
  EXPECT_EQ(Get(*disk_, "USER.SL2"), original);
  EXPECT_EQ(Disk(), before);
  // Another view starts from the disk again.
  ScratchDos fresh(*disk_);
  EXPECT_EQ(Get(fresh, "USER.SL2"), original);
}

// Names made, replaced, renamed and removed in the view, as the report's
// new file takes the old one's place: the view sees the result, the disk
// nothing of it.
TEST_F(ScratchDosTest, NamesChangeOnlyInTheView) {
  Put("VELTAR.RPT", "old report");
  const FolderSnapshot before = Disk();

  EXPECT_EQ(view_.Remove(Path("VELTAR.RPT.NEW")), kFileNotFound);
  Handle handle = kNoHandle;
  ASSERT_EQ(view_.CreateNew(Path("VELTAR.RPT.NEW"), &handle), kOk);
  std::uint32_t done = 0;
  ASSERT_EQ(view_.Write(handle, 0, "new report", 10, &done), kOk);
  ASSERT_EQ(view_.Close(handle), kOk);
  EXPECT_EQ(view_.CreateNew(Path("VELTAR.RPT.NEW"), &handle), kFileExists);
  EXPECT_EQ(view_.CreateNew(Path("VELTAR.RPT"), &handle), kFileExists);
  FoundFile found;
  ASSERT_EQ(view_.FindFirst(Path("VELTAR.RPT.NEW"), &found), kOk);
  EXPECT_EQ(found.name, "VELTAR.RPT.NEW");
  EXPECT_EQ(found.size, 10u);

  ASSERT_EQ(view_.Rename(Path("VELTAR.RPT.NEW"), Path("VELTAR.RPT")), kOk);
  EXPECT_EQ(Get(view_, "VELTAR.RPT"), "new report");
  EXPECT_EQ(view_.Open(Path("VELTAR.RPT.NEW"), OpenMode::ReadOnly, &handle),
            kFileNotFound);
  EXPECT_EQ(view_.FindFirst(Path("VELTAR.RPT.NEW"), &found), kFileNotFound);

  ASSERT_EQ(view_.Remove(Path("VELTAR.RPT")), kOk);
  EXPECT_EQ(view_.Open(Path("VELTAR.RPT"), OpenMode::ReadOnly, &handle),
            kFileNotFound);
  ASSERT_EQ(view_.CreateNew(Path("VELTAR.RPT"), &handle), kOk);
  ASSERT_EQ(view_.Close(handle), kOk);
  EXPECT_EQ(Get(view_, "VELTAR.RPT"), "");

  EXPECT_EQ(Disk(), before);
  EXPECT_EQ(Get(*disk_, "VELTAR.RPT"), "old report");
}

// Where the disk would refuse, the view refuses with the disk's answer; a
// handle of the view is its own.
TEST_F(ScratchDosTest, RefusesWhatTheDiskWould) {
  Handle handle = kNoHandle;
  EXPECT_EQ(view_.Open(Path("MISSING"), OpenMode::ReadWriteDenyNone, &handle),
            kFileNotFound);
  EXPECT_EQ(view_.Create(Path("NO-FOLDER/FILE"), &handle), kPathNotFound);
  EXPECT_EQ(view_.CreateNew(Path("NO-FOLDER/FILE"), &handle), kPathNotFound);
  EXPECT_EQ(view_.Rename(Path("MISSING"), Path("OTHER")), kFileNotFound);
  std::uint32_t got = 0;
  char byte = 0;
  EXPECT_EQ(view_.Read(4, 0, &byte, 1, &got), kInvalidHandle);
  EXPECT_EQ(view_.Commit(4), kInvalidHandle);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// The view's locks are taken on read-only opens of the disk's files: a
// node's exclusive lock is kept out while the view holds the bytes, another
// reader is not. The run lock is not taken at all.
TEST_F(ScratchDosTest, LocksAreAReadersAndTheRunLockIsNone) {
  Put("MAIL.HDR", std::string(256, '\0'));
  Put("USER.SL2", std::string(256, '\0'));
  Handle mine = kNoHandle;
  ASSERT_EQ(view_.Open(Path("MAIL.HDR"), OpenMode::ReadWriteDenyNone, &mine),
            kOk);
  ASSERT_EQ(view_.LockRegion(mine, 0, 12), kOk);

  std::unique_ptr<Dos> node = MakeSystemDos();
  Handle writer = kNoHandle;
  Handle reader = kNoHandle;
  ASSERT_EQ(node->Open(Path("MAIL.HDR"), OpenMode::ReadWriteDenyNone, &writer),
            kOk);
  ASSERT_EQ(node->Open(Path("MAIL.HDR"), OpenMode::ReadOnly, &reader), kOk);
  EXPECT_EQ(node->LockRegion(writer, 0, 12), kLockViolation);
  EXPECT_EQ(node->LockRegion(reader, 0, 12), kOk);
  EXPECT_EQ(node->UnlockRegion(reader, 0, 12), kOk);
  ASSERT_EQ(view_.UnlockRegion(mine, 0, 12), kOk);
  EXPECT_EQ(node->LockRegion(writer, 0, 12), kOk);
  EXPECT_EQ(node->UnlockRegion(writer, 0, 12), kOk);

  std::string said;
  EXPECT_EQ(view_.TakeRunLock(Path("USER.SL2"), &said), kOk);
  EXPECT_EQ(node->TakeRunLock(Path("USER.SL2"), &said), kOk) << said;
  node->ReleaseRunLock();
  EXPECT_EQ(node->Close(writer), kOk);
  EXPECT_EQ(node->Close(reader), kOk);
  EXPECT_EQ(view_.Close(mine), kOk);
}

// A file replaced on the disk under a handle of the view is noticed, as the
// run's own handle would notice it; a file the view made is its own.
TEST_F(ScratchDosTest, SameFileAsksTheDiskForItsFiles) {
  Put("USER.SL2", "first");
  Handle handle = kNoHandle;
  ASSERT_EQ(view_.Open(Path("USER.SL2"), OpenMode::ReadWriteDenyNone, &handle),
            kOk);
  bool same = false;
  ASSERT_EQ(view_.SameFile(handle, Path("USER.SL2"), &same), kOk);
  EXPECT_TRUE(same);
  std::filesystem::rename(Path("USER.SL2"), Path("USER.OLD"));
  Put("USER.SL2", "restored");
  ASSERT_EQ(view_.SameFile(handle, Path("USER.SL2"), &same), kOk);
  EXPECT_FALSE(same);
  EXPECT_EQ(view_.Close(handle), kOk);

  ASSERT_EQ(view_.CreateNew(Path("MADE"), &handle), kOk);
  ASSERT_EQ(view_.SameFile(handle, Path("MADE"), &same), kOk);
  EXPECT_TRUE(same);
  EXPECT_EQ(view_.Close(handle), kOk);
}

// Console text passes through unless muted.
TEST(ScratchDosConsoleTest, MutedTextGoesNowhere) {
  SimDos sim;
  ScratchDos view(sim);
  view.ConsoleWrite("one ");
  {
    const ScratchDos::Muted muted(&view);
    view.ConsoleWrite("Saving.");
  }
  view.ConsoleWrite("two\n");
  view.EndConsole();
  EXPECT_EQ(sim.console(), "one two\n");
}

}  // namespace
}  // namespace veltar::dos
