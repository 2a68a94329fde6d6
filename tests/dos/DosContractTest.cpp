// What every Dos must do, run over each one: the real DOS layer of the build
// (LinuxDos here, WindowsDos in the Windows build under Wine) on real files,
// and SimDos in memory. What one implementation does beyond this is tested
// beside it (LinuxDosTest, WindowsDosTest, SimDosTest).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "dos/DosDates.h"
#include "dos/Multitasker.h"
#include "dos/PcClock.h"
#include "dos/SystemDos.h"
#include "simdos/SimDos.h"
#include "support/TempDir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace veltar::dos {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Files in a fresh folder and the console, seen from outside the Dos.
class SystemBench {
 public:
  Dos& dos() { return *dos_; }
  std::string Path(std::string_view name) const {
    return dir_.File(std::string(name));
  }
  std::string Folder() const { return dir_.path().string(); }
  void Put(std::string_view name, std::string_view bytes) {
    WriteBytes(Path(name), {bytes.begin(), bytes.end()});
  }
  std::string Get(std::string_view name) const {
    std::vector<unsigned char> bytes = ReadBytes(Path(name));
    return {bytes.begin(), bytes.end()};
  }
  // A new file in the place of one: the old moved aside, the new written
  // under its name (Windows refuses a rename over a file another holds
  // open, but lets an open file be moved away).
  void Replace(std::string_view name, std::string_view bytes) {
    std::filesystem::rename(Path(name), Path(std::string(name) + ".OLD"));
    WriteBytes(Path(name), {bytes.begin(), bytes.end()});
  }

  // Runs body with standard output sent to a log; ConsoleSoFar() is what
  // reached the log, its line ends as "\n".
  template <typename Body>
  void Console(Body body) {
    log_ = Path("console.log");
    WriteBytes(log_, {});
#ifdef _WIN32
    HANDLE file = CreateFileA(log_.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, file);
    body();
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    CloseHandle(file);
#else
    int fd = open(log_.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    dup2(fd, STDOUT_FILENO);
    body();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fd);
#endif
  }
  std::string ConsoleSoFar() const {
    std::vector<unsigned char> bytes = ReadBytes(log_);
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
        continue;
      }
      text += static_cast<char>(bytes[i]);
    }
    return text;
  }

 private:
  TempDir dir_;
  std::unique_ptr<Dos> dos_ = MakeSystemDos();
  std::string log_;
};

class SimBench {
 public:
  Dos& dos() { return dos_; }
  std::string Path(std::string_view name) const {
    return "C:\\BBS\\" + std::string(name);
  }
  std::string Folder() const { return "C:\\BBS"; }
  void Put(std::string_view name, std::string_view bytes) {
    dos_.PutFile(Path(name), bytes);
  }
  std::string Get(std::string_view name) const {
    std::vector<std::uint8_t> bytes = dos_.FileBytes(Path(name));
    return {bytes.begin(), bytes.end()};
  }
  void Replace(std::string_view name, std::string_view bytes) {
    dos_.PutReplacement(Path(name), {bytes.begin(), bytes.end()});
  }
  template <typename Body>
  void Console(Body body) {
    dos_.ClearConsole();
    body();
  }
  std::string ConsoleSoFar() const { return dos_.console(); }

 private:
  SimDos dos_;
};

struct BenchNames {
  template <typename T>
  static std::string GetName(int) {
    if constexpr (std::is_same_v<T, SimBench>) {
      return "SimDos";
    } else {
#ifdef _WIN32
      return "WindowsDos";
#else
      return "LinuxDos";
#endif
    }
  }
};

template <typename Bench>
class DosContract : public ::testing::Test {
 protected:
  Handle OpenOrFail(std::string_view name) {
    Handle handle = kNoHandle;
    EXPECT_EQ(
        dos().Open(bench_.Path(name), OpenMode::ReadWriteDenyNone, &handle),
        kOk);
    return handle;
  }
  Dos& dos() { return bench_.dos(); }
  Bench bench_;
};

using Benches = ::testing::Types<SystemBench, SimBench>;
TYPED_TEST_SUITE(DosContract, Benches, BenchNames);

// --- Files.

TYPED_TEST(DosContract, ReadsAndWritesAtPositions) {
  Dos& dos = this->dos();
  Handle handle = kNoHandle;
  ASSERT_EQ(dos.Create(this->bench_.Path("MSG.DAT"), &handle), kOk);
  std::uint32_t done = 0;
  ASSERT_EQ(dos.Write(handle, 4, "WXYZ", 4, &done), kOk);
  EXPECT_EQ(done, 4u);
  ASSERT_EQ(dos.Write(handle, 0, "ab", 2, &done), kOk);
  ASSERT_EQ(dos.Write(handle, 6, "", 0, &done), kOk);  // changes nothing
  EXPECT_EQ(done, 0u);
  std::uint32_t size = 0;
  ASSERT_EQ(dos.FileSize(handle, &size), kOk);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(this->bench_.Get("MSG.DAT"), std::string("ab\0\0WXYZ", 8));

  char buffer[8] = {};
  ASSERT_EQ(dos.Read(handle, 5, buffer, 2, &done), kOk);
  EXPECT_EQ(std::string(buffer, done), "XY");
  // At the end: success with fewer bytes; the caller makes its 100 of it.
  ASSERT_EQ(dos.Read(handle, 6, buffer, 8, &done), kOk);
  EXPECT_EQ(std::string(buffer, done), "YZ");
  ASSERT_EQ(dos.Read(handle, 100, buffer, 8, &done), kOk);
  EXPECT_EQ(done, 0u);

  // A duplicate and a second open (its name in another case) reach the same
  // bytes.
  Handle copy = kNoHandle;
  ASSERT_EQ(dos.Duplicate(handle, &copy), kOk);
  ASSERT_EQ(dos.Write(copy, 8, "!", 1, &done), kOk);
  EXPECT_EQ(dos.Commit(copy), kOk);
  EXPECT_EQ(dos.Close(copy), kOk);
  Handle other = this->OpenOrFail("msg.dat");
  ASSERT_EQ(dos.Write(other, 9, "..", 2, &done), kOk);
  ASSERT_EQ(dos.Read(handle, 7, buffer, 8, &done), kOk);
  EXPECT_EQ(std::string(buffer, done), "Z!..");
  EXPECT_EQ(dos.Close(other), kOk);
  EXPECT_EQ(dos.Close(handle), kOk);

  // A closed handle is an invalid one.
  for (Handle bad : {handle, kNoHandle}) {
    EXPECT_EQ(dos.Read(bad, 0, buffer, 1, &done), kInvalidHandle);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(dos.Write(bad, 0, "x", 1, &done), kInvalidHandle);
    EXPECT_EQ(dos.FileSize(bad, &size), kInvalidHandle);
    EXPECT_EQ(dos.Commit(bad), kInvalidHandle);
    EXPECT_EQ(dos.Duplicate(bad, &copy), kInvalidHandle);
    EXPECT_EQ(copy, kNoHandle);
    EXPECT_EQ(dos.Close(bad), kInvalidHandle);
  }
}

// A file cut back and grown again: the bytes past the new end are gone, a
// growth brings zeros; a read-only open may not, nor a closed handle.
TYPED_TEST(DosContract, SetFileSizeCutsAndExtends) {
  Dos& dos = this->dos();
  Handle handle = kNoHandle;
  ASSERT_EQ(dos.Create(this->bench_.Path("CUT.DAT"), &handle), kOk);
  std::uint32_t done = 0;
  ASSERT_EQ(dos.Write(handle, 0, "abcdefgh", 8, &done), kOk);
  ASSERT_EQ(dos.SetFileSize(handle, 3), kOk);
  std::uint32_t size = 0;
  ASSERT_EQ(dos.FileSize(handle, &size), kOk);
  EXPECT_EQ(size, 3u);
  ASSERT_EQ(dos.SetFileSize(handle, 6), kOk);
  EXPECT_EQ(dos.Commit(handle), kOk);
  EXPECT_EQ(dos.Close(handle), kOk);
  EXPECT_EQ(this->bench_.Get("CUT.DAT"), std::string("abc\0\0\0", 6));
  Handle reader = kNoHandle;
  ASSERT_EQ(dos.Open(this->bench_.Path("CUT.DAT"), OpenMode::ReadOnly, &reader),
            kOk);
  EXPECT_NE(dos.SetFileSize(reader, 1), kOk);
  EXPECT_EQ(dos.Close(reader), kOk);
  EXPECT_EQ(this->bench_.Get("CUT.DAT").size(), 6u);
  EXPECT_EQ(dos.SetFileSize(reader, 1), kInvalidHandle);
}

TYPED_TEST(DosContract, OpenFindsTheFileInAnyCaseAndCreateReplacesIt) {
  Dos& dos = this->dos();
  this->bench_.Put("Config.sl2", "config");
  Handle handle = 77;
  EXPECT_EQ(
      dos.Open(this->bench_.Path("MISSING.SL2"), OpenMode::ReadOnly, &handle),
      kFileNotFound);
  EXPECT_EQ(handle, kNoHandle);

  ASSERT_EQ(
      dos.Open(this->bench_.Path("CONFIG.SL2"), OpenMode::ReadOnly, &handle),
      kOk);
  char buffer[16] = {};
  std::uint32_t done = 0;
  ASSERT_EQ(dos.Read(handle, 0, buffer, sizeof buffer, &done), kOk);
  EXPECT_EQ(std::string(buffer, done), "config");
  EXPECT_EQ(dos.Commit(handle), kOk);  // nothing to flush
  EXPECT_EQ(dos.Close(handle), kOk);

  // A create empties the file of that name in any case, in place, and
  // another handle of it sees it emptied.
  Handle reader = this->OpenOrFail("config.SL2");
  ASSERT_EQ(dos.Create(this->bench_.Path("CONFIG.SL2"), &handle), kOk);
  std::uint32_t size = 99;
  ASSERT_EQ(dos.FileSize(reader, &size), kOk);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(dos.Write(handle, 0, "new", 3, &done), kOk);
  EXPECT_EQ(dos.Close(handle), kOk);
  EXPECT_EQ(dos.Close(reader), kOk);
  EXPECT_EQ(this->bench_.Get("Config.sl2"), "new");
  FoundFile found;
  ASSERT_EQ(dos.FindFirst(this->bench_.Path("CONFIG.SL2"), &found), kOk);
  EXPECT_EQ(found.name, "Config.sl2");
}

// A file made new is made only where nothing has its name: a file or a
// folder of the name (in any case) stays as it was.
TYPED_TEST(DosContract, CreateNewMakesAFileOnlyWhereNothingHasTheName) {
  Dos& dos = this->dos();
  this->bench_.Put("Veltar.jnl", "journal");
  ASSERT_EQ(dos.MakeFolder(this->bench_.Path("BACKUP")), kOk);
  Handle handle = 77;
  EXPECT_EQ(dos.CreateNew(this->bench_.Path("VELTAR.JNL"), &handle),
            kFileExists);
  EXPECT_EQ(handle, kNoHandle);
  EXPECT_EQ(dos.CreateNew(this->bench_.Path("backup"), &handle), kFileExists);
  EXPECT_EQ(this->bench_.Get("Veltar.jnl"), "journal");

  ASSERT_EQ(dos.CreateNew(this->bench_.Path("NEW.JNL"), &handle), kOk);
  std::uint32_t done = 0;
  ASSERT_EQ(dos.Write(handle, 0, "line\n", 5, &done), kOk);
  char buffer[8] = {};
  ASSERT_EQ(dos.Read(handle, 0, buffer, sizeof buffer, &done), kOk);
  EXPECT_EQ(std::string(buffer, done), "line\n");
  EXPECT_EQ(dos.Close(handle), kOk);
  EXPECT_EQ(this->bench_.Get("NEW.JNL"), "line\n");
  EXPECT_EQ(dos.CreateNew(this->bench_.Path("new.jnl"), &handle), kFileExists);
}

// A rename puts a file in another's place in one step (the name in any
// case: no second file of it), and a removal takes a name away; a missing
// file is 2, a folder in the way 5, and nothing changes then.
TYPED_TEST(DosContract, RenameTakesTheOtherFilesPlaceAndRemoveTakesAName) {
  Dos& dos = this->dos();
  this->bench_.Put("VELTAR.RPT", "old");
  this->bench_.Put("VELTAR.RPT.NEW", "new");
  ASSERT_EQ(dos.MakeFolder(this->bench_.Path("FOLDER")), kOk);
  ASSERT_EQ(dos.Rename(this->bench_.Path("VELTAR.RPT.NEW"),
                       this->bench_.Path("veltar.rpt")),
            kOk);
  Handle handle = kNoHandle;
  ASSERT_EQ(
      dos.Open(this->bench_.Path("VELTAR.RPT"), OpenMode::ReadOnly, &handle),
      kOk);
  char buffer[8] = {};
  std::uint32_t done = 0;
  ASSERT_EQ(dos.Read(handle, 0, buffer, sizeof buffer, &done), kOk);
  EXPECT_EQ(std::string(buffer, done), "new");
  EXPECT_EQ(dos.Close(handle), kOk);
  EXPECT_EQ(dos.Open(this->bench_.Path("VELTAR.RPT.NEW"), OpenMode::ReadOnly,
                     &handle),
            kFileNotFound);

  EXPECT_EQ(
      dos.Rename(this->bench_.Path("MISSING"), this->bench_.Path("VELTAR.RPT")),
      kFileNotFound);
  EXPECT_EQ(
      dos.Rename(this->bench_.Path("VELTAR.RPT"), this->bench_.Path("FOLDER")),
      kAccessDenied);
  EXPECT_EQ(this->bench_.Get("VELTAR.RPT"), "new");

  EXPECT_EQ(dos.Remove(this->bench_.Path("FOLDER")), kAccessDenied);
  EXPECT_EQ(dos.Remove(this->bench_.Path("veltar.rpt")), kOk);
  EXPECT_EQ(
      dos.Open(this->bench_.Path("VELTAR.RPT"), OpenMode::ReadOnly, &handle),
      kFileNotFound);
  EXPECT_EQ(dos.Remove(this->bench_.Path("VELTAR.RPT")), kFileNotFound);
  EXPECT_EQ(dos.MakeFolder(this->bench_.Path("FOLDER")), kFileExists);
}

// Asked before a run's first change: the answer an open for writing or a
// create would give, and nothing changed by the asking.
// A handle stays with the file it opened; SameFile tells whether the name
// still leads there: not once a copy was put in its place, nor for another
// file, nor for a name that leads nowhere.
TYPED_TEST(DosContract, SameFileTellsAFileReplacedUnderAHandle) {
  Dos& dos = this->dos();
  this->bench_.Put("USER.SL2", "old");
  this->bench_.Put("OTHER.SL2", "other");
  const Handle handle = this->OpenOrFail("USER.SL2");
  bool same = false;
  EXPECT_EQ(dos.SameFile(handle, this->bench_.Path("USER.SL2"), &same), kOk);
  EXPECT_TRUE(same);
  EXPECT_EQ(dos.SameFile(handle, this->bench_.Path("user.sl2"), &same), kOk);
  EXPECT_TRUE(same);
  EXPECT_EQ(dos.SameFile(handle, this->bench_.Path("OTHER.SL2"), &same), kOk);
  EXPECT_FALSE(same);
  same = true;
  EXPECT_EQ(dos.SameFile(handle, this->bench_.Path("MISSING.SL2"), &same), kOk);
  EXPECT_FALSE(same);

  this->bench_.Replace("USER.SL2", "new");
  same = true;
  EXPECT_EQ(dos.SameFile(handle, this->bench_.Path("USER.SL2"), &same), kOk);
  EXPECT_FALSE(same);
  char buffer[8] = {};
  std::uint32_t done = 0;
  ASSERT_EQ(dos.Read(handle, 0, buffer, sizeof buffer, &done), kOk);
  EXPECT_EQ(std::string(buffer, done), "old");
  const Handle fresh = this->OpenOrFail("USER.SL2");
  EXPECT_EQ(dos.SameFile(fresh, this->bench_.Path("USER.SL2"), &same), kOk);
  EXPECT_TRUE(same);
  EXPECT_EQ(dos.Close(fresh), kOk);
  EXPECT_EQ(dos.Close(handle), kOk);
  EXPECT_EQ(dos.SameFile(handle, this->bench_.Path("USER.SL2"), &same),
            kInvalidHandle);
  EXPECT_FALSE(same);
}

TYPED_TEST(DosContract, CanWriteAnswersAndChangesNothing) {
  Dos& dos = this->dos();
  this->bench_.Put("USER.SL2", "users");
  EXPECT_EQ(dos.CanWrite(this->bench_.Path("user.sl2")), kOk);
  EXPECT_EQ(dos.CanWrite(this->bench_.Path("VELTAR.RPT")), kOk);
  EXPECT_EQ(this->bench_.Get("USER.SL2"), "users");
  FoundFile found;
  EXPECT_EQ(dos.FindFirst(this->bench_.Path("VELTAR.RPT"), &found),
            kFileNotFound);
}

// -C: a folder that exists becomes the one relative names lie in; no folder
// (missing, or a file) is 3 and changes nothing.
TYPED_TEST(DosContract, ChangeFolderMovesRelativeNames) {
  Dos& dos = this->dos();
  const std::filesystem::path saved = std::filesystem::current_path();
  this->bench_.Put("INSIDE.TXT", "inside");
  EXPECT_EQ(dos.ChangeFolder(this->bench_.Path("NOWHERE")), kPathNotFound);
  EXPECT_EQ(dos.ChangeFolder(this->bench_.Path("INSIDE.TXT")), kPathNotFound);
  Handle handle = kNoHandle;
  EXPECT_EQ(dos.Open("INSIDE.TXT", OpenMode::ReadOnly, &handle), kFileNotFound);
  ASSERT_EQ(dos.ChangeFolder(this->bench_.Folder()), kOk);
  ASSERT_EQ(dos.Open("INSIDE.TXT", OpenMode::ReadOnly, &handle), kOk);
  char buffer[16] = {};
  std::uint32_t done = 0;
  EXPECT_EQ(dos.Read(handle, 0, buffer, sizeof buffer, &done), kOk);
  EXPECT_EQ(std::string(buffer, done), "inside");
  EXPECT_EQ(dos.Close(handle), kOk);
  std::filesystem::current_path(saved);
}

// A backup's folder: made once in a folder that is there, a file can be
// created in it and found, and a name taken (folder or file) or a missing
// folder above it makes nothing.
TYPED_TEST(DosContract, MakeFolderMakesOneFolderOnce) {
  Dos& dos = this->dos();
  this->bench_.Put("TAKEN.TXT", "taken");
  const std::string folder = this->bench_.Path("BACKUP");
  ASSERT_EQ(dos.MakeFolder(folder), kOk);
  EXPECT_EQ(dos.MakeFolder(folder), kFileExists);
  EXPECT_EQ(dos.MakeFolder(this->bench_.Path("TAKEN.TXT")), kFileExists);
  EXPECT_EQ(this->bench_.Get("TAKEN.TXT"), "taken");
  EXPECT_EQ(dos.MakeFolder(this->bench_.Path("NOWHERE\\INNER")), kPathNotFound);
  EXPECT_EQ(dos.ChangeFolder(this->bench_.Path("NOWHERE")), kPathNotFound);

  Handle handle = kNoHandle;
  ASSERT_EQ(dos.Create(folder + "\\MAIL.HDR", &handle), kOk);
  std::uint32_t done = 0;
  ASSERT_EQ(dos.Write(handle, 0, "hdr", 3, &done), kOk);
  EXPECT_EQ(dos.Close(handle), kOk);
  FoundFile found;
  ASSERT_EQ(dos.FindFirst(folder + "\\MAIL.HDR", &found), kOk);
  EXPECT_EQ(found.size, 3u);
  ASSERT_EQ(dos.Open(folder + "\\mail.hdr", OpenMode::ReadOnly, &handle), kOk);
  char buffer[8] = {};
  ASSERT_EQ(dos.Read(handle, 0, buffer, sizeof buffer, &done), kOk);
  EXPECT_EQ(std::string(buffer, done), "hdr");
  EXPECT_EQ(dos.Close(handle), kOk);

  // Its entries go to the disk; a file or a missing name is no folder.
  EXPECT_EQ(dos.CommitFolder(folder), kOk);
  EXPECT_EQ(dos.CommitFolder(this->bench_.Path("TAKEN.TXT")), kPathNotFound);
  EXPECT_EQ(dos.CommitFolder(this->bench_.Path("NOWHERE")), kPathNotFound);
}

TYPED_TEST(DosContract, FindFirstGivesTheNameAsStoredAndTheSize) {
  Dos& dos = this->dos();
  this->bench_.Put("Subboard.SL2", "12345");
  this->bench_.Put("EMPTY.SL2", "");
  struct Case {
    std::string name;
    DosError error;
    std::string found;
    std::uint32_t size;
  };
  const std::vector<Case> cases = {
      {"SUBBOARD.SL2", kOk, "Subboard.SL2", 5},
      {"subboard.sl2", kOk, "Subboard.SL2", 5},
      {"EMPTY.SL2", kOk, "EMPTY.SL2", 0},
      {"MISSING.SL2", kFileNotFound, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FoundFile found{"stale", 99};
    EXPECT_EQ(dos.FindFirst(this->bench_.Path(c.name), &found), c.error);
    EXPECT_EQ(found.name, c.found);
    EXPECT_EQ(found.size, c.size);
  }
}

// --- Region locks, between two opens of one file in this program.

TYPED_TEST(DosContract, ALockKeepsOtherOpensOutUntilItsOpenLetsGo) {
  Dos& dos = this->dos();
  this->bench_.Put("NODES.SL2", "HEADER-BYTESrecord-one.....");
  Handle handle = this->OpenOrFail("NODES.SL2");
  Handle second = this->OpenOrFail("NODES.SL2");
  ASSERT_EQ(dos.LockRegion(handle, 0, 12), kOk);
  EXPECT_EQ(dos.LockRegion(second, 0, 12), kLockViolation);
  EXPECT_EQ(dos.LockRegion(second, 11, 4), kLockViolation);  // overlaps
  EXPECT_EQ(dos.LockRegion(second, 12, 4), kOk);  // beside the held range
  EXPECT_EQ(dos.UnlockRegion(second, 12, 4), kOk);

  // Closing another open, or a duplicate, keeps the lock.
  EXPECT_EQ(dos.Close(second), kOk);
  Handle copy = kNoHandle;
  ASSERT_EQ(dos.Duplicate(handle, &copy), kOk);
  EXPECT_EQ(dos.Close(copy), kOk);
  second = this->OpenOrFail("NODES.SL2");
  EXPECT_EQ(dos.LockRegion(second, 0, 12), kLockViolation);

  EXPECT_EQ(dos.UnlockRegion(handle, 0, 12), kOk);
  EXPECT_EQ(dos.LockRegion(second, 0, 12), kOk);
  EXPECT_EQ(dos.UnlockRegion(second, 0, 12), kOk);

  // Closing the locking open's last handle gives the lock back.
  ASSERT_EQ(dos.LockRegion(handle, 0, 12), kOk);
  EXPECT_EQ(dos.Close(handle), kOk);
  EXPECT_EQ(dos.LockRegion(second, 0, 12), kOk);
  EXPECT_EQ(dos.UnlockRegion(second, 0, 12), kOk);

  // No bytes: nothing locked, nothing to unlock.
  EXPECT_EQ(dos.LockRegion(second, 4, 0), kOk);
  Handle third = this->OpenOrFail("NODES.SL2");
  EXPECT_EQ(dos.LockRegion(third, 0, 1000), kOk);
  EXPECT_EQ(dos.UnlockRegion(third, 0, 1000), kOk);
  EXPECT_EQ(dos.UnlockRegion(second, 4, 0), kOk);
  EXPECT_EQ(dos.Close(third), kOk);
  EXPECT_EQ(dos.Close(second), kOk);

  for (Handle bad : {handle, kNoHandle}) {
    EXPECT_EQ(dos.LockRegion(bad, 0, 12), kInvalidHandle);
    EXPECT_EQ(dos.UnlockRegion(bad, 0, 12), kInvalidHandle);
  }
}

// A lock through a read-only open is a shared one: readers' locks overlap,
// and a reader's and a writer's refuse each other either way round.
TYPED_TEST(DosContract, ALockOnAReadOnlyOpenIsShared) {
  Dos& dos = this->dos();
  this->bench_.Put("USER.SL2", "HEADER-BYTESrecord-one.....");
  Handle reader = kNoHandle;
  Handle other = kNoHandle;
  ASSERT_EQ(
      dos.Open(this->bench_.Path("USER.SL2"), OpenMode::ReadOnly, &reader),
      kOk);
  ASSERT_EQ(dos.Open(this->bench_.Path("USER.SL2"), OpenMode::ReadOnly, &other),
            kOk);
  Handle writer = this->OpenOrFail("USER.SL2");

  ASSERT_EQ(dos.LockRegion(reader, 0, 12), kOk);
  EXPECT_EQ(dos.LockRegion(other, 0, 12), kOk);
  EXPECT_EQ(dos.LockRegion(writer, 0, 12), kLockViolation);
  EXPECT_EQ(dos.LockRegion(writer, 8, 8), kLockViolation);  // overlaps
  // Shared bytes stay readable through every open.
  char bytes[12] = {};
  std::uint32_t got = 0;
  EXPECT_EQ(dos.Read(writer, 0, bytes, 12, &got), kOk);
  EXPECT_EQ(std::string(bytes, got), "HEADER-BYTES");
  EXPECT_EQ(dos.UnlockRegion(other, 0, 12), kOk);
  EXPECT_EQ(dos.LockRegion(writer, 0, 12), kLockViolation);  // reader's yet
  EXPECT_EQ(dos.UnlockRegion(reader, 0, 12), kOk);

  ASSERT_EQ(dos.LockRegion(writer, 0, 12), kOk);
  EXPECT_EQ(dos.LockRegion(reader, 0, 12), kLockViolation);
  EXPECT_EQ(dos.LockRegion(reader, 11, 1), kLockViolation);
  EXPECT_EQ(dos.LockRegion(reader, 12, 4), kOk);  // beside the held range
  EXPECT_EQ(dos.UnlockRegion(reader, 12, 4), kOk);
  EXPECT_EQ(dos.UnlockRegion(writer, 0, 12), kOk);
  EXPECT_EQ(dos.LockRegion(reader, 0, 12), kOk);
  EXPECT_EQ(dos.UnlockRegion(reader, 0, 12), kOk);

  for (Handle handle : {reader, other, writer}) {
    EXPECT_EQ(dos.Close(handle), kOk);
  }
}

// --- Console.

// Text that ends no line goes out in order; text written while this program
// holds a region lock waits for the last one to go, by unlock or by the
// close of the last handle of the open that holds it.
TYPED_TEST(DosContract, ConsoleTextWaitsForTheProgramsLastLock) {
  Dos& dos = this->dos();
  this->bench_.Put("MAIL.HDR", "HEADER-BYTES");
  std::vector<std::string> seen;
  this->bench_.Console([&] {
    dos.ConsoleWrite("Saving");
    ConsoleLine(dos, ".");
    seen.push_back(this->bench_.ConsoleSoFar());
    Handle handle = this->OpenOrFail("MAIL.HDR");
    ASSERT_EQ(dos.LockRegion(handle, 0, 6), kOk);
    ASSERT_EQ(dos.LockRegion(handle, 6, 6), kOk);
    dos.ConsoleWrite("Saving.");
    ASSERT_EQ(dos.UnlockRegion(handle, 0, 6), kOk);
    ConsoleLine(dos, "");
    seen.push_back(this->bench_.ConsoleSoFar());  // one lock still held
    ASSERT_EQ(dos.UnlockRegion(handle, 6, 6), kOk);
    seen.push_back(this->bench_.ConsoleSoFar());
    ASSERT_EQ(dos.LockRegion(handle, 0, 12), kOk);
    ConsoleLine(dos, "Done");
    Handle copy = kNoHandle;
    ASSERT_EQ(dos.Duplicate(handle, &copy), kOk);
    ASSERT_EQ(dos.Close(handle), kOk);
    seen.push_back(this->bench_.ConsoleSoFar());  // the duplicate holds it
    ASSERT_EQ(dos.Close(copy), kOk);
    seen.push_back(this->bench_.ConsoleSoFar());
  });
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "Saving.\n", "Saving.\n", "Saving.\nSaving.\n",
                      "Saving.\nSaving.\n", "Saving.\nSaving.\nDone\n"}));
}

// --- Clocks and system.

TYPED_TEST(DosContract, DateTimeAndTicksAgree) {
  Dos& dos = this->dos();
  for (int attempt = 0; attempt < 3; ++attempt) {
    DosDate date = dos.GetDate();
    DosTime time = dos.GetTime();
    std::uint32_t ticks = dos.BiosTickCount();
    if (dos.GetDate().day != date.day) continue;  // midnight passed: again
    EXPECT_GE(date.year, 1980);
    EXPECT_GE(date.day, 1);
    EXPECT_LE(date.day, DaysInMonth(date.year, date.month));
    EXPECT_LT(time.hour, 24);
    EXPECT_LT(time.minute, 60);
    EXPECT_LT(time.second, 60);
    EXPECT_LT(time.hundredths, 100);
    // 18.2065 ticks a second since midnight; the tick count read just after
    // the time of day.
    double seconds = (time.hour * 60.0 + time.minute) * 60.0 + time.second +
                     time.hundredths / 100.0;
    EXPECT_GE(ticks + 1.0, seconds * 18.2065);
    EXPECT_LE(ticks, seconds * 18.2065 + 20);
    EXPECT_LT(ticks, pcclock::kTicksPerDay);
    EXPECT_LT(dos.ReadBiosClock().ticks, pcclock::kTicksPerDay);
    // A wait's clock never reads the same hundredths twice running.
    std::uint8_t hundredths = dos.WatchTime().hundredths;
    EXPECT_NE(dos.WatchTime().hundredths, hundredths);
    return;
  }
  FAIL() << "the day kept changing";
}

TYPED_TEST(DosContract, APlainDosToTheMultitaskerTests) {
  Dos& dos = this->dos();
  EXPECT_GE(dos.Version().major, 3);
  Registers regs;
  regs.ax = 0x3000;
  dos.Interrupt(0x21, regs);
  EXPECT_EQ(regs.al(), dos.Version().major);
  EXPECT_EQ(regs.ah(), dos.Version().minor);
  Multitasker multitasker(dos);
  multitasker.DetectMultitasker();
  EXPECT_EQ(multitasker.kind(), MultitaskerKind::None);
  EXPECT_EQ(dos.GetEnvironment("VELTAR_SURELY_UNSET_VARIABLE"), "");
}

}  // namespace
}  // namespace veltar::dos
