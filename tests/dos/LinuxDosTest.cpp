#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dos/LinuxDos.h"
#include "dos/Multitasker.h"
#include "support/Peer.h"
#include "support/TempDir.h"

namespace veltar::dos {
namespace {

namespace fs = std::filesystem;
using testing::Peer;
using testing::ReadBytes;
using testing::RunPeer;
using testing::TempDir;
using testing::WriteBytes;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // No value: the variable is unset for the test.
  ScopedEnv(const char* name, const std::optional<std::string>& value)
      : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::vector<unsigned char> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

std::string ReadAll(Dos& dos, Handle handle) {
  std::uint32_t size = 0;
  EXPECT_EQ(dos.FileSize(handle, &size), kOk);
  std::string text(size, '\0');
  std::uint32_t got = 0;
  EXPECT_EQ(dos.Read(handle, 0, text.data(), size, &got), kOk);
  text.resize(got);
  return text;
}

// --- Region locks between two processes.

class LinuxDosLockTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    WriteBytes(file_, Bytes("HEADER-BYTESrecord-one....."));
  }
  TempDir dir_;
  std::string file_ = dir_.File("USER.SL2");
  LinuxDos dos_;
};

TEST_P(LinuxDosLockTest, RangeHeldByAnotherProcessIsLockViolation) {
  Handle handle = kNoHandle;
  ASSERT_EQ(dos_.Open(file_, OpenMode::ReadWriteDenyNone, &handle), kOk);
  {
    Peer holder({GetParam(), file_, "0", "12", "30"});
    ASSERT_TRUE(holder.WaitUntilLocked());
    EXPECT_EQ(dos_.LockRegion(handle, 0, 12), kLockViolation);
    EXPECT_EQ(dos_.LockRegion(handle, 11, 4), kLockViolation);  // overlaps
    EXPECT_EQ(dos_.LockRegion(handle, 12, 4), kOk);  // beside the held range
    EXPECT_EQ(dos_.UnlockRegion(handle, 12, 4), kOk);
  }  // the holder is killed, its lock goes with it
  EXPECT_EQ(dos_.LockRegion(handle, 0, 12), kOk);
  EXPECT_EQ(dos_.UnlockRegion(handle, 0, 12), kOk);
  EXPECT_EQ(dos_.Close(handle), kOk);
}

INSTANTIATE_TEST_SUITE_P(OfdAndClassicHolders, LinuxDosLockTest,
                         ::testing::Values("ofd-lock", "posix-lock"));

TEST(LinuxDosLock, SurvivesClosingASecondHandleAndADuplicate) {
  TempDir dir;
  std::string file = dir.File("NODES.SL2");
  WriteBytes(file, Bytes("HEADER-BYTES"));
  LinuxDos dos;
  Handle handle = kNoHandle;
  ASSERT_EQ(dos.Open(file, OpenMode::ReadWriteDenyNone, &handle), kOk);
  ASSERT_EQ(dos.LockRegion(handle, 0, 12), kOk);
  EXPECT_EQ(RunPeer({"try-lock", file, "0", "12"}), testing::kPeerLockRefused);

  // The record layer's look at the file's end through a second handle.
  Handle second = kNoHandle;
  ASSERT_EQ(dos.Open(file, OpenMode::ReadWriteDenyNone, &second), kOk);
  // A DOS lock keeps out other handles of this program too.
  EXPECT_EQ(dos.LockRegion(second, 0, 12), kLockViolation);
  EXPECT_EQ(dos.Close(second), kOk);
  EXPECT_EQ(RunPeer({"try-lock", file, "0", "12"}), testing::kPeerLockRefused);

  Handle copy = kNoHandle;
  ASSERT_EQ(dos.Duplicate(handle, &copy), kOk);
  EXPECT_EQ(dos.Close(copy), kOk);
  EXPECT_EQ(RunPeer({"try-lock", file, "0", "12"}), testing::kPeerLockRefused);

  EXPECT_EQ(dos.UnlockRegion(handle, 0, 12), kOk);
  EXPECT_EQ(RunPeer({"try-lock", file, "0", "12"}), testing::kPeerGotLock);

  // Closing the handle gives a held lock back as well.
  ASSERT_EQ(dos.LockRegion(handle, 0, 12), kOk);
  EXPECT_EQ(dos.Close(handle), kOk);
  EXPECT_EQ(RunPeer({"try-lock", file, "0", "12"}), testing::kPeerGotLock);
}

// The run lock: one holder at a time, named to a run it keeps out, beyond
// every range a DOS lock can name, and gone with its holder.
TEST(LinuxDosRunLock, OneHolderAtATimeBeyondEveryDosRange) {
  TempDir dir;
  std::string file = dir.File("USER.SL2");
  WriteBytes(file, Bytes("HEADER-BYTES"));
  LinuxDos first;
  LinuxDos second;
  std::string holder = "stale";
  ASSERT_EQ(first.TakeRunLock(file, &holder), kOk);
  EXPECT_EQ(holder, "");
  EXPECT_EQ(second.TakeRunLock(file, &holder), kLockViolation);
  EXPECT_EQ(holder, "process " + std::to_string(getpid()));

  // A node's widest locks, from offset 0 and from the last offset, with the
  // longest length; and the run's own header lock.
  EXPECT_EQ(RunPeer({"try-lock", file, "0", "4294967295"}),
            testing::kPeerGotLock);
  EXPECT_EQ(RunPeer({"try-lock", file, "4294967295", "4294967295"}),
            testing::kPeerGotLock);
  Handle handle = kNoHandle;
  ASSERT_EQ(second.Open(file, OpenMode::ReadWriteDenyNone, &handle), kOk);
  EXPECT_EQ(second.LockRegion(handle, 0, 12), kOk);
  EXPECT_EQ(second.Close(handle), kOk);
  EXPECT_EQ(std::filesystem::file_size(file), 12u);

  first.ReleaseRunLock();
  EXPECT_EQ(second.TakeRunLock(file, &holder), kOk);
  second.ReleaseRunLock();

  // Held by a process that left no mark of who it is; free once it ended.
  testing::Peer other({"ofd-lock", file, "1099511627776", "1", "0.5"});
  ASSERT_TRUE(other.WaitUntilLocked());
  EXPECT_EQ(first.TakeRunLock(file, &holder), kLockViolation);
  EXPECT_EQ(holder, "another veltar run");
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_EQ(first.TakeRunLock(file, &holder), kOk);

  EXPECT_EQ(first.TakeRunLock(dir.File("MISSING.SL2"), &holder), kFileNotFound);
  EXPECT_EQ(holder, "");  // the file's own open names it
}

// A restore puts a copy in USER.SL2's place while a run holds the lock: the
// lock stays with the BBS, through its data folder, and the process holding
// that is named; a process holding only the folder keeps a run out too.
TEST(LinuxDosRunLock, ACopyPutInUserSl2sPlaceLeavesTheLockWithTheBbs) {
  TempDir dir;
  const std::string file = dir.File("USER.SL2");
  WriteBytes(file, Bytes("HEADER-BYTES"));
  LinuxDos first;
  LinuxDos second;
  std::string said;
  ASSERT_EQ(first.TakeRunLock(file, &said), kOk);
  std::filesystem::copy_file(file, file + ".new");
  std::filesystem::rename(file + ".new", file);
  EXPECT_EQ(second.TakeRunLock(file, &said), kLockViolation);
  EXPECT_EQ(said, "process " + std::to_string(getpid()));
  first.ReleaseRunLock();
  EXPECT_EQ(second.TakeRunLock(file, &said), kOk);
  second.ReleaseRunLock();

  testing::Peer folder({"flock", dir.path().string(), "0.5"});
  ASSERT_TRUE(folder.WaitUntilLocked());
  EXPECT_EQ(first.TakeRunLock(file, &said), kLockViolation);
  EXPECT_EQ(said, "process " + std::to_string(folder.pid()));
  EXPECT_EQ(folder.Wait(), 0);
  EXPECT_EQ(first.TakeRunLock(file, &said), kOk);
  // USER.SL2's byte is held as well, for runs of other machines, which meet
  // only there.
  EXPECT_EQ(RunPeer({"try-lock", file, "1099511627776", "1"}),
            testing::kPeerLockRefused);
}

// A reader's look at the run lock: the holder named as a refused run names
// it (by its mark, by the folder's lock where USER.SL2 was replaced, as
// "another veltar run" without a mark), nothing taken, so a run starts
// while readers keep looking.
TEST(LinuxDosRunLock, ALookNamesTheHolderAndTakesNothing) {
  TempDir dir;
  const std::string file = dir.File("USER.SL2");
  WriteBytes(file, Bytes("HEADER-BYTES"));
  LinuxDos run;
  LinuxDos reader;
  std::string said;
  EXPECT_EQ(reader.FindRunLockHolder(file, &said), kOk);
  ASSERT_EQ(run.TakeRunLock(file, &said), kOk);
  EXPECT_EQ(reader.FindRunLockHolder(file, &said), kLockViolation);
  EXPECT_EQ(said, "process " + std::to_string(getpid()));
  std::filesystem::copy_file(file, file + ".new");
  std::filesystem::rename(file + ".new", file);
  EXPECT_EQ(reader.FindRunLockHolder(file, &said), kLockViolation);
  EXPECT_EQ(said, "process " + std::to_string(getpid()));
  run.ReleaseRunLock();
  EXPECT_EQ(reader.FindRunLockHolder(file, &said), kOk);
  EXPECT_EQ(said, "");

  testing::Peer other({"ofd-lock", file, "1099511627776", "1", "0.5"});
  ASSERT_TRUE(other.WaitUntilLocked());
  EXPECT_EQ(reader.FindRunLockHolder(file, &said), kLockViolation);
  EXPECT_EQ(said, "another veltar run");
  EXPECT_EQ(other.Wait(), 0);

  // Thousands of looks beside a run that takes and gives back its lock
  // never once keep it out.
  std::atomic<bool> looking{true};
  std::thread looks([&] {
    LinuxDos looker;
    std::string holder;
    while (looking) (void)looker.FindRunLockHolder(file, &holder);
  });
  int refused = 0;
  for (int i = 0; i < 2000; ++i) {
    if (run.TakeRunLock(file, &said) != kOk) ++refused;
    run.ReleaseRunLock();
  }
  looking = false;
  looks.join();
  EXPECT_EQ(refused, 0);
}

// Caught, SIGTERM, SIGINT and SIGHUP are counted and the process goes on; a
// signal ignored from the start stays ignored; the layer's end puts the
// actions it replaced back.
TEST(LinuxDosStop, SignalsAreCountedUntilTheLayerEnds) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &before), 0);
  {
    LinuxDos dos;
    ASSERT_EQ(dos.StopRequests(), 0);
    dos.CatchStopRequests();
    raise(SIGHUP);  // ignored, as nohup leaves it
    EXPECT_EQ(dos.StopRequests(), 0);
    EXPECT_EQ(dos.StopRequestName(), "");
    raise(SIGTERM);
    raise(SIGINT);
    EXPECT_EQ(dos.StopRequests(), 2);
    EXPECT_EQ(dos.StopRequestName(), "SIGTERM");
  }
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction now {};
    ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, signal == SIGHUP ? SIG_IGN : SIG_DFL) << signal;
  }
  sigaction(SIGHUP, &before, nullptr);
}

TEST(LinuxDosLock, OddHandlesAndLengths) {
  TempDir dir;
  std::string file = dir.File("SUBBOARD.SL2");
  WriteBytes(file, Bytes("HEADER-BYTES"));
  LinuxDos dos;
  Handle handle = kNoHandle;
  ASSERT_EQ(dos.Open(file, OpenMode::ReadWriteDenyNone, &handle), kOk);
  // No bytes: locks nothing (fcntl would take the whole file for length 0).
  EXPECT_EQ(dos.LockRegion(handle, 0, 0), kOk);
  EXPECT_EQ(RunPeer({"try-lock", file, "0", "1000"}), testing::kPeerGotLock);
  EXPECT_EQ(dos.Close(handle), kOk);

  Handle readOnly = kNoHandle;
  ASSERT_EQ(dos.Open(file, OpenMode::ReadOnly, &readOnly), kOk);
  // A read-only handle's lock is a shared one: it still keeps another
  // program's exclusive lock out until it is given back.
  EXPECT_EQ(dos.LockRegion(readOnly, 0, 12), kOk);
  EXPECT_EQ(RunPeer({"try-lock", file, "0", "12"}), testing::kPeerLockRefused);
  EXPECT_EQ(dos.UnlockRegion(readOnly, 0, 12), kOk);
  EXPECT_EQ(RunPeer({"try-lock", file, "0", "12"}), testing::kPeerGotLock);
  EXPECT_EQ(dos.Close(readOnly), kOk);

  EXPECT_EQ(dos.LockRegion(handle, 0, 12), kInvalidHandle);  // closed
  EXPECT_EQ(dos.UnlockRegion(kNoHandle, 0, 12), kInvalidHandle);
}

// Whether a file could be written, asked without opening it: what an open
// for writing or a create would answer, and nothing changes.
TEST(LinuxDosFiles, CanWriteAnswersAsAnOpenWould) {
  TempDir dir;
  WriteBytes(dir.File("USER.SL2"), Bytes("users"));
  fs::create_directories(dir.path() / "VELTAR.RPT");
  struct Case {
    const char* name;
    DosError expected;
  };
  for (const Case& c : {Case{"USER.SL2", kOk}, Case{"NEW.RPT", kOk},
                        Case{"NOFOLDER/NEW.RPT", kPathNotFound},
                        Case{"VELTAR.RPT", kAccessDenied}}) {
    SCOPED_TRACE(c.name);
    LinuxDos dos;
    EXPECT_EQ(dos.CanWrite(dir.File(c.name)), c.expected);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "NEW.RPT"));
  EXPECT_EQ(fs::file_size(dir.path() / "USER.SL2"), 5u);
}

// --- Paths.

class LinuxDosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "Data");
    fs::create_directories(dir_.path() / "mail");
    WriteBytes(dir_.File("Data/user.sl2"), Bytes("users"));
    WriteBytes(dir_.File("CONFIG.SL2"), Bytes("config"));
  }
  TempDir dir_;
  ScopedEnv driveC_{"VELTAR_DRIVE_C", dir_.path().string()};
  LinuxDos dos_;
};

TEST_F(LinuxDosPathTest, OpenResolvesDosPaths) {
  ScopedEnv unmapped("VELTAR_DRIVE_Q", std::nullopt);
  const std::string root = dir_.path().string();
  struct Case {
    std::string path;
    DosError error;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"C:\\DATA\\USER.SL2", kOk, "users"},
      {"c:/data\\User.Sl2", kOk, "users"},  // drive letter in lower case
      {"C:CONFIG.SL2", kOk, "config"},
      {"C:\\\\Data\\.\\user.sl2", kOk, "users"},
      {root + "\\DATA\\USER.SL2", kOk, "users"},  // a Linux path, DOS style
      {root + "/Data/user.sl2", kOk, "users"},
      {"Q:\\DATA\\USER.SL2", kPathNotFound, ""},  // no such drive
      {"C:\\NOPE\\USER.SL2", kPathNotFound, ""},
      {"C:\\DATA\\USER.SL2\\X", kPathNotFound, ""},  // a file is no directory
      {"C:\\DATA\\NOPE.SL2", kFileNotFound, ""},
      {"C:\\DATA", kAccessDenied, ""},  // directories are not files
      {"", kFileNotFound, ""},
      {std::string("C:\\CONFIG.SL2\0X", 15), kPathNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Handle handle = 123;
    EXPECT_EQ(dos_.Open(c.path, OpenMode::ReadOnly, &handle), c.error);
    if (c.error == kOk) {
      EXPECT_EQ(ReadAll(dos_, handle), c.content);
      EXPECT_EQ(dos_.Close(handle), kOk);
    } else {
      EXPECT_EQ(handle, kNoHandle);
    }
  }
}

// The owner of a file or folder by its DOS path, with the user's name where
// the system has one.
TEST_F(LinuxDosPathTest, FileOwnerFollowsDosPaths) {
  ScopedEnv unmapped("VELTAR_DRIVE_Q", std::nullopt);
  EXPECT_EQ(dos_.EffectiveUserId(), geteuid());
  const bool root = geteuid() == 0;
  // 54321: an id no user has here, so it has no name.
  if (root) {
    ASSERT_EQ(chown(dir_.File("Data/user.sl2").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(dir_.File("CONFIG.SL2").c_str(), 54321, 54321), 0);
  }
  ASSERT_EQ(getpwuid(54321), nullptr);
  // getpwuid's answer lasts until its next call: the names are copied.
  auto nameOf = [](uid_t id) {
    const passwd* entry = getpwuid(id);
    return std::string(entry != nullptr ? entry->pw_name : "");
  };
  const std::uint32_t self = geteuid();
  struct Case {
    std::string path;
    DosError error;
    std::uint32_t id;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"C:\\data\\USER.SL2", kOk, root ? 65534u : self,
       nameOf(root ? 65534u : self)},
      {"C:\\CONFIG.SL2", kOk, root ? 54321u : self, root ? "" : nameOf(self)},
      {"C:\\MAIL", kOk, self, nameOf(self)},
      {"C:\\DATA\\NOPE.SL2", kFileNotFound, 0, ""},
      {"C:\\NOPE\\USER.SL2", kPathNotFound, 0, ""},
      {"Q:\\CONFIG.SL2", kPathNotFound, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    UserAccount owner{99, "stale"};
    EXPECT_EQ(dos_.FileOwner(c.path, &owner), c.error);
    EXPECT_EQ(owner.id, c.id);
    EXPECT_EQ(owner.name, c.name);
  }
}

TEST_F(LinuxDosPathTest, UnmappedDriveRootIsPathNotFound) {
  ScopedEnv gone("VELTAR_DRIVE_D", (dir_.path() / "gone").string());
  Handle handle = kNoHandle;
  EXPECT_EQ(dos_.Open("D:\\CONFIG.SL2", OpenMode::ReadOnly, &handle),
            kPathNotFound);
  EXPECT_EQ(dos_.Create("D:\\VELTAR.RPT", &handle), kPathNotFound);
}

TEST_F(LinuxDosPathTest, DescribePathSaysWhereAPathLeadsOrStops) {
  ScopedEnv unmapped("VELTAR_DRIVE_Q", std::nullopt);
  ScopedEnv gone("VELTAR_DRIVE_D", (dir_.path() / "gone").string());
  const std::string root = dir_.path().string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\DATA\\USER.SL2", root + "/Data/user.sl2"},
      {"C:\\DATA\\NEW.RPT", root + "/Data/NEW.RPT"},
      {"C:\\NOPE\\USER.SL2", "no folder " + root + "/NOPE on the way to it"},
      {"C:\\DATA\\USER.SL2\\X",
       "no folder " + root + "/Data/USER.SL2 on the way to it"},  // a file
      {"D:\\CONFIG.SL2", "no folder " + root + "/gone on the way to it"},
      {root + "/gone/deeper/CONFIG.SL2",
       "no folder " + root + "/gone on the way to it"},
      {"Q:\\USER.SL2", "drive Q: is not mapped (set VELTAR_DRIVE_Q)"},
  };
  for (const auto& [path, described] : cases) {
    EXPECT_EQ(dos_.DescribePath(path), described) << path;
  }
}

TEST_F(LinuxDosPathTest, CreateReplacesAFileOfTheNameInAnyCase) {
  WriteBytes(dir_.File("mail/vELtar.rpt"), Bytes("old report, longer"));
  Handle handle = kNoHandle;
  ASSERT_EQ(dos_.Create("C:\\MAIL\\VELTAR.RPT", &handle), kOk);
  std::uint32_t written = 0;
  ASSERT_EQ(dos_.Write(handle, 0, "new", 3, &written), kOk);
  EXPECT_EQ(dos_.Close(handle), kOk);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "mail")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"vELtar.rpt"});
  EXPECT_EQ(ReadBytes(dir_.File("mail/vELtar.rpt")), Bytes("new"));

  // A new name is created as written.
  ASSERT_EQ(dos_.Create("C:\\MAIL\\NOTICE.TXT", &handle), kOk);
  EXPECT_EQ(dos_.Close(handle), kOk);
  EXPECT_TRUE(fs::exists(dir_.path() / "mail" / "NOTICE.TXT"));
  EXPECT_EQ(dos_.Create("C:\\MAIL", &handle), kAccessDenied);
}

TEST_F(LinuxDosPathTest, FindFirstFindsRegularFilesOnly) {
  fs::create_directories(dir_.path() / "NODES.SL2");
  fs::create_directories(dir_.path() / "Data" / "USER.SL2");  // beside user.sl2
  fs::create_symlink(dir_.path() / "CONFIG.SL2", dir_.path() / "link.sl2");

  struct Case {
    std::string path;
    DosError error;
    std::string name;
    std::uint32_t size;
  };
  const std::vector<Case> cases = {
      {"C:\\config.sl2", kOk, "CONFIG.SL2", 6},
      {"C:\\DATA\\USER.SL2", kOk, "user.sl2", 5},  // the file, not the folder
      {"C:\\LINK.SL2", kOk, "link.sl2", 6},
      {"C:\\NODES.SL2", kNoMoreFiles, "", 0},
      {"C:\\MISSING.SL2", kFileNotFound, "", 0},
      {"C:\\NOWHERE\\CONFIG.SL2", kPathNotFound, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FoundFile found{"stale", 99};
    EXPECT_EQ(dos_.FindFirst(c.path, &found), c.error);
    EXPECT_EQ(found.name, c.name);
    EXPECT_EQ(found.size, c.size);
  }
}

// --- Transfers.

// Reads, writes, duplicates and closed handles are the contract's
// (DosContractTest); here, another process's append on the same file.
TEST(LinuxDosFile, AnotherNodesAppendIsSeenThroughAnOpenHandle) {
  TempDir dir;
  WriteBytes(dir.File("MSG.DAT"), Bytes(std::string_view("ab\0\0WXYZ!", 9)));
  LinuxDos dos;
  Handle handle = kNoHandle;
  ASSERT_EQ(dos.Open(dir.File("MSG.DAT"), OpenMode::ReadWriteDenyNone, &handle),
            kOk);
  ASSERT_EQ(RunPeer({"append", dir.File("MSG.DAT"), "3", "46"}), 0);
  char buffer[8] = {};
  std::uint32_t done = 0;
  ASSERT_EQ(dos.Read(handle, 7, buffer, 8, &done), kOk);
  EXPECT_EQ(std::string(buffer, done), "Z!...");
  EXPECT_EQ(dos.Close(handle), kOk);
}

TEST(LinuxDosFile, ErrnoMapsToDosErrors) {
  struct Case {
    int error;
    bool onLock;
    DosError dos;
  };
  const Case cases[] = {
      {ENOENT, false, kFileNotFound},
      {ENOTDIR, false, kPathNotFound},
      {EMFILE, false, kTooManyOpenFiles},
      {ENFILE, false, kTooManyOpenFiles},
      {EACCES, false, kAccessDenied},
      {EPERM, false, kAccessDenied},
      {EISDIR, false, kAccessDenied},
      {EBADF, false, kInvalidHandle},
      {EBADF, true, kInvalidHandle},
      {EAGAIN, true, kLockViolation},
      {EWOULDBLOCK, true, kLockViolation},
      {EACCES, true, kLockViolation},
      {ENOLCK, true, kSharingBufferOverflow},
      {EINVAL, true, kInvalidFunction},
      {EOPNOTSUPP, true, kInvalidFunction},
      {ENOSYS, true, kInvalidFunction},
      {EINVAL, false, kGeneralFailure},
      {ENOSPC, false, kDiskFull},
      {EIO, false, kGeneralFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.error) + (c.onLock ? " lock" : ""));
    EXPECT_EQ(DosErrorFromErrno(c.error, c.onLock), c.dos);
  }
}

// errno says more than the DOS number: kept in words for the sysop's line
// of the call that failed, until another call fails.
TEST(LinuxDosFile, FailingCallsKeepTheSystemsReason) {
  for (const auto& [error, words] : std::vector<std::pair<int, std::string>>{
           {ENOSPC, "disk full"},
           {EDQUOT, "quota exceeded"},
           {EROFS, "read-only file system"},
           {EIO, "I/O error"},
           {ENOLCK, "no locks available"},
           {EPERM, "operation not permitted"},
           {ENOENT, ""},
           {EACCES, ""},
           {0, ""}}) {
    EXPECT_EQ(SystemReasonFromErrno(error), words) << error;
  }

  TempDir dir;
  fs::create_directory(dir.File("FOLDER"));
  WriteBytes(dir.File("DATA.DAT"), Bytes(std::string_view("abcd")));
  LinuxDos dos;
  Handle handle = kNoHandle;
  EXPECT_EQ(dos.Open(dir.File("FOLDER"), OpenMode::ReadWriteDenyNone, &handle),
            kAccessDenied);
  EXPECT_EQ(dos.SystemReason(), "is a directory");
  // A call that works leaves it.
  ASSERT_EQ(
      dos.Open(dir.File("DATA.DAT"), OpenMode::ReadWriteDenyNone, &handle),
      kOk);
  EXPECT_EQ(dos.SystemReason(), "is a directory");

  // A write cut short by the file size limit: the short write says why.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &before);
  rlimit small = old;
  small.rlim_cur = 6;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::uint32_t stored = 0;
  const DosError wrote = dos.Write(handle, 4, "efgh", 4, &stored);
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &before, nullptr);
  EXPECT_EQ(wrote, kOk);
  EXPECT_EQ(stored, 2u);
  EXPECT_EQ(dos.SystemReason(), "file too large");

  // A failure the system gave no errno for has no reason of its own.
  char byte = 0;
  EXPECT_EQ(dos.Read(kNoHandle, 0, &byte, 1, &stored), kInvalidHandle);
  EXPECT_EQ(dos.SystemReason(), "");
  EXPECT_EQ(dos.Close(handle), kOk);
  // The descriptor is gone: its second close fails, and says nothing more.
  EXPECT_EQ(dos.Close(handle), kInvalidHandle);
  EXPECT_EQ(dos.SystemReason(), "");
}

// --- Console.

// Runs body with the stream `stream` (standard output by default) sent to
// fd, and puts it back.
template <typename Body>
void WithStdout(int fd, Body body, int stream = STDOUT_FILENO) {
  std::fflush(stdout);
  std::fflush(stderr);
  int saved = dup(stream);
  ASSERT_GE(saved, 0);
  dup2(fd, stream);
  body();
  dup2(saved, stream);
  close(saved);
}

TEST(LinuxDosConsole, TextWithoutLineEndReachesARedirectedLogInOrder) {
  TempDir dir;
  std::string log = dir.File("run.log");
  WriteBytes(log, {});
  int fd = open(log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  LinuxDos dos;
  WithStdout(fd, [&] {
    dos.ConsoleWrite("Saving");
    dos.ConsoleWrite(".");
    std::string raw = ".";
    EXPECT_EQ(write(STDOUT_FILENO, raw.data(), raw.size()),
              1);  // another writer
    ConsoleLine(dos, "");
    ConsoleLine(dos, "Done");
  });
  close(fd);
  EXPECT_EQ(ReadBytes(log), Bytes("Saving..\nDone\n"));
}

// Text written while a region lock is held reaches the console only once no
// lock is left: after the last unlock, the close that drops it, or the end
// of the DOS layer; in the order it was written.
TEST(LinuxDosConsole, TextUnderARegionLockWaitsForTheLastOneToGo) {
  TempDir dir;
  WriteBytes(dir.File("MAIL.HDR"), Bytes("header bytes"));
  WriteBytes(dir.File("MAIL.MSG"), Bytes("message text"));
  std::string log = dir.File("run.log");
  WriteBytes(log, {});
  int fd = open(log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  auto logged = [&] {
    std::vector<unsigned char> bytes = ReadBytes(log);
    return std::string(bytes.begin(), bytes.end());
  };
  WithStdout(fd, [&] {
    auto dos = std::make_unique<LinuxDos>();
    Handle hdr = kNoHandle, copy = kNoHandle, msg = kNoHandle;
    ASSERT_EQ(
        dos->Open(dir.File("MAIL.HDR"), OpenMode::ReadWriteDenyNone, &hdr),
        kOk);
    ASSERT_EQ(dos->Duplicate(hdr, &copy), kOk);
    ASSERT_EQ(
        dos->Open(dir.File("MAIL.MSG"), OpenMode::ReadWriteDenyNone, &msg),
        kOk);

    // Two files locked: text waits for both.
    ASSERT_EQ(dos->LockRegion(hdr, 0, 12), kOk);
    dos->ConsoleWrite("Saving");
    ASSERT_EQ(dos->LockRegion(msg, 0, 12), kOk);
    dos->ConsoleWrite(".");
    EXPECT_EQ(dos->UnlockRegion(hdr, 0, 12), kOk);
    EXPECT_EQ(logged(), "");
    EXPECT_EQ(dos->Close(msg), kOk);  // closing drops its lock
    EXPECT_EQ(logged(), "Saving.");

    // A lock taken through the duplicate stays while the original is open;
    // part of a range unlocked leaves the rest held.
    ASSERT_EQ(dos->LockRegion(copy, 0, 12), kOk);
    ConsoleLine(*dos, "");
    EXPECT_EQ(dos->Close(copy), kOk);
    EXPECT_EQ(dos->UnlockRegion(hdr, 0, 6), kOk);
    EXPECT_EQ(logged(), "Saving.");
    EXPECT_EQ(dos->UnlockRegion(hdr, 6, 6), kOk);
    EXPECT_EQ(logged(), "Saving.\n");

    // No bytes locked, or a lock refused, holds nothing back.
    EXPECT_EQ(dos->LockRegion(hdr, 0, 0), kOk);
    EXPECT_EQ(dos->LockRegion(kNoHandle, 0, 12), kInvalidHandle);
    dos->ConsoleWrite("a");
    EXPECT_EQ(logged(), "Saving.\na");

    // What is still held goes out when the layer ends.
    ASSERT_EQ(dos->LockRegion(hdr, 0, 12), kOk);
    ConsoleLine(*dos, "b");
    EXPECT_EQ(logged(), "Saving.\na");
    dos.reset();
    EXPECT_EQ(logged(), "Saving.\nab\n");
  });
  close(fd);
}

// Standard output and standard error in one log, as cron or a service
// manager keeps them: a diagnostic never lands inside a console line, waits
// like console text while a region lock is held, and the end of the output
// closes a console line left open.
TEST(LinuxDosConsole, DiagnosticsWaitForTheConsoleLineToEnd) {
  TempDir dir;
  WriteBytes(dir.File("MAIL.HDR"), Bytes("header bytes"));
  std::string log = dir.File("run.log");
  WriteBytes(log, {});
  int fd = open(log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  auto logged = [&] {
    std::vector<unsigned char> bytes = ReadBytes(log);
    return std::string(bytes.begin(), bytes.end());
  };
  ScopedEnv journal("JOURNAL_STREAM", std::nullopt);
  WithStdout(fd, [&] {
    WithStdout(
        fd,
        [&] {
          auto dos = std::make_unique<LinuxDos>();
          dos->ConsoleWrite("Saving");
          Diagnostic(*dos, Severity::Warning, "Damaged end of file X");
          EXPECT_EQ(logged(), "Saving");
          dos->ConsoleWrite(".");
          EXPECT_EQ(logged(), "Saving.");
          // Out right after the line end, before the text behind it.
          dos->ConsoleWrite("\n01 is month");
          EXPECT_EQ(logged(),
                    "Saving.\nveltar: Damaged end of file X\n01 is month");
          ConsoleLine(*dos, "");

          // Between console lines a diagnostic goes out at once, unless a
          // region lock is held.
          dos->SetProgramName("veltar-bbs");
          Diagnostic(*dos, Severity::Error, "one");
          EXPECT_EQ(logged().substr(logged().rfind("month")),
                    "month\nveltar-bbs: one\n");
          Handle hdr = kNoHandle;
          ASSERT_EQ(dos->Open(dir.File("MAIL.HDR"), OpenMode::ReadWriteDenyNone,
                              &hdr),
                    kOk);
          ASSERT_EQ(dos->LockRegion(hdr, 0, 12), kOk);
          Diagnostic(*dos, Severity::Warning, "two");
          const std::string before = logged();
          EXPECT_TRUE(before.ends_with("veltar-bbs: one\n")) << before;
          EXPECT_EQ(dos->UnlockRegion(hdr, 0, 12), kOk);
          EXPECT_EQ(logged(), before + "veltar-bbs: two\n");
          EXPECT_EQ(dos->Close(hdr), kOk);

          // The end of the output: a line end for the open line, then what
          // waited for it; an ended line gets none.
          dos->ConsoleWrite("Saving.");
          Diagnostic(*dos, Severity::Warning, "three");
          dos->EndConsole();
          EXPECT_EQ(logged(), before +
                                  "veltar-bbs: two\nSaving.\n"
                                  "veltar-bbs: three\n");
          dos->EndConsole();
          dos->ConsoleWrite("last");
          dos.reset();
          EXPECT_EQ(logged(), before +
                                  "veltar-bbs: two\nSaving.\n"
                                  "veltar-bbs: three\nlast\n");
        },
        STDERR_FILENO);
  });
  close(fd);
}

// Under systemd, standard error may be the journal, which reads a priority
// prefix; JOURNAL_STREAM names the journal's stream by device and inode, so
// an inherited variable with standard error sent elsewhere adds none.
TEST(LinuxDosConsole, JournalStreamGivesPriorityPrefixes) {
  TempDir dir;
  std::string log = dir.File("errors.log");
  struct Case {
    const char* what;
    std::function<std::optional<std::string>(const struct stat&)> value;
    std::string expected;
  };
  auto same = [](const struct stat& info) -> std::optional<std::string> {
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  };
  const std::string plain = "veltar: i\nveltar: w\nveltar: e\n";
  const std::vector<Case> cases = {
      {"unset", [](const struct stat&) { return std::nullopt; }, plain},
      {"this stream", same, "<6>veltar: i\n<4>veltar: w\n<3>veltar: e\n"},
      {"another inode",
       [](const struct stat& info) -> std::optional<std::string> {
         return std::to_string(info.st_dev) + ":" +
                std::to_string(info.st_ino + 1);
       },
       plain},
      {"another device",
       [](const struct stat& info) -> std::optional<std::string> {
         return std::to_string(info.st_dev + 1) + ":" +
                std::to_string(info.st_ino);
       },
       plain},
      {"not numbers",
       [&](const struct stat& info) -> std::optional<std::string> {
         return *same(info) + "x";
       },
       plain},
      {"empty", [](const struct stat&) { return std::string(); }, plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(log, {});
    int fd = open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(fstat(fd, &info), 0);
    ScopedEnv journal("JOURNAL_STREAM", c.value(info));
    WithStdout(
        fd,
        [&] {
          LinuxDos dos;
          Diagnostic(dos, Severity::Info, "i");
          Diagnostic(dos, Severity::Warning, "w");
          Diagnostic(dos, Severity::Error, "e");
        },
        STDERR_FILENO);
    close(fd);
    std::vector<unsigned char> bytes = ReadBytes(log);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected);
  }
}

TEST(LinuxDosConsole, ClosedConsolePipeDoesNotEndTheRun) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // nobody reads
  LinuxDos dos;
  WithStdout(fds[1], [&] { ConsoleLine(dos, "Expired user: A"); });
  close(fds[1]);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  // Reaching here is the point: SIGPIPE's default action would have ended
  // the process.
}

// Names that differ only in case: the name as written wins; with none as
// written, two matches are refused with a line naming both, in a folder on
// the way as in the file's own name.
TEST_F(LinuxDosPathTest, NamesDifferingOnlyInCaseAreRefusedUnlessOneIsExact) {
  const std::string root = dir_.path().string();
  fs::create_directories(dir_.path() / "MAIL" / "Mail.msg");
  WriteBytes(dir_.File("MAIL/MAIL.HDR"), Bytes("upper"));
  WriteBytes(dir_.File("MAIL/mail.hdr"), Bytes("lower"));
  // Only one of these is a file: no doubt which one DOS would open.
  WriteBytes(dir_.File("MAIL/MAIL.MSG"), Bytes("text"));
  fs::create_directories(dir_.path() / "AREAS");
  fs::create_directories(dir_.path() / "Areas");
  WriteBytes(dir_.File("AREAS/X.DAT"), Bytes("x"));
  WriteBytes(dir_.File("Areas/X.DAT"), Bytes("y"));

  auto ambiguous = [](const std::string& name, const std::string& folder,
                      const std::string& both) {
    return "veltar: " + name + " in " + folder + " is ambiguous: both " + both +
           " match; rename or remove all but one\n";
  };
  const std::string hdrLine =
      ambiguous("Mail.Hdr", root + "/MAIL", "MAIL.HDR and mail.hdr");
  std::string log = dir_.File("run.log");
  // Runs body with standard error in the log and returns what reached it.
  auto console = [&](auto body) {
    WriteBytes(log, {});
    int fd = open(log.c_str(), O_WRONLY | O_APPEND);
    EXPECT_GE(fd, 0);
    WithStdout(fd, body, STDERR_FILENO);
    close(fd);
    std::vector<unsigned char> bytes = ReadBytes(log);
    return std::string(bytes.begin(), bytes.end());
  };

  struct Case {
    std::string path;
    DosError error;
    std::string content;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"C:\\MAIL\\MAIL.HDR", kOk, "upper", ""},
      {"C:\\MAIL\\mail.hdr", kOk, "lower", ""},
      {"C:\\MAIL\\Mail.Hdr", kAccessDenied, "", hdrLine},
      {"C:\\MAIL\\mail.msg", kOk, "text", ""},
      {"C:\\Areas\\x.dat", kOk, "y", ""},
      {"C:\\areas\\X.DAT", kAccessDenied, "",
       ambiguous("areas", root, "AREAS and Areas")},
      {"C:\\Mail\\MAIL.HDR", kAccessDenied, "",
       ambiguous("Mail", root, "MAIL and mail")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Handle handle = 123;
    DosError error = kOk;
    std::string content;
    std::string line = console([&] {
      error = dos_.Open(c.path, OpenMode::ReadOnly, &handle);
      if (error == kOk) {
        content = ReadAll(dos_, handle);
        dos_.Close(handle);
      }
    });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(content, c.content);
    EXPECT_EQ(line, c.line);
    if (c.error != kOk) {
      EXPECT_EQ(handle, kNoHandle);
    }
  }

  // A create and a search are refused alike, and touch neither file.
  Handle handle = 123;
  DosError created = kOk, searched = kOk;
  FoundFile found;
  std::string lines = console([&] {
    created = dos_.Create("C:\\MAIL\\Mail.Hdr", &handle);
    searched = dos_.FindFirst("C:\\MAIL\\Mail.Hdr", &found);
  });
  EXPECT_EQ(created, kAccessDenied);
  EXPECT_EQ(handle, kNoHandle);
  EXPECT_EQ(searched, kFileNotFound);
  EXPECT_EQ(found.name, "");
  EXPECT_EQ(lines, hdrLine + hdrLine);
  EXPECT_EQ(ReadBytes(dir_.File("MAIL/MAIL.HDR")), Bytes("upper"));
  EXPECT_EQ(ReadBytes(dir_.File("MAIL/mail.hdr")), Bytes("lower"));
  EXPECT_EQ("veltar: " + dos_.DescribePath("C:\\MAIL\\Mail.Hdr") + "\n",
            hdrLine);
}

// ".." on a mapped drive stops at the drive's folder, as DOS stops at a
// drive's root; elsewhere it is the parent folder.
TEST_F(LinuxDosPathTest, DotDotStopsAtTheDrivesFolder) {
  ScopedEnv driveD("VELTAR_DRIVE_D", dir_.File("Data"));
  struct Case {
    std::string path;
    DosError error;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"D:\\..\\USER.SL2", kOk, "users"},
      {"D:..\\..\\user.sl2", kOk, "users"},
      {"D:\\..\\CONFIG.SL2", kFileNotFound, ""},  // not above the drive
      {"C:\\DATA\\..\\..\\CONFIG.SL2", kOk, "config"},
      {"C:\\DATA\\..\\DATA\\USER.SL2", kOk, "users"},
      {dir_.File("Data") + "/../CONFIG.SL2", kOk, "config"},  // a Linux path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Handle handle = 123;
    EXPECT_EQ(dos_.Open(c.path, OpenMode::ReadOnly, &handle), c.error);
    if (c.error == kOk) {
      EXPECT_EQ(ReadAll(dos_, handle), c.content);
      EXPECT_EQ(dos_.Close(handle), kOk);
    }
  }
}

// --- Links.

// What reached standard error while body ran.
template <typename Body>
std::string ErrorsOf(const TempDir& dir, Body body) {
  const std::string log = dir.File("errors.log");
  WriteBytes(log, {});
  const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
  EXPECT_GE(fd, 0);
  WithStdout(fd, body, STDERR_FILENO);
  close(fd);
  const std::vector<unsigned char> bytes = ReadBytes(log);
  return {bytes.begin(), bytes.end()};
}

// Links of the user running the program are followed, on the way and as
// the file itself, relative or absolute, through another link, with a DOS
// name matched in any case through them; one that loops or leads nowhere is
// what it is, a path not found or a file not found, and a create through
// one makes the file where it leads. A name made new, a folder made, a name
// replaced or removed is the link's own: nothing is followed.
TEST_F(LinuxDosPathTest, LinksOfTheRunningUserAreFollowed) {
  const fs::path root = dir_.path();
  fs::create_directory_symlink("Data", root / "LinkedData");
  fs::create_symlink(dir_.File("Data/user.sl2"), root / "Users.lnk");
  fs::create_symlink("Users.lnk", root / "Chain.lnk");
  fs::create_symlink("Data/../CONFIG.SL2", root / "Up.lnk");
  fs::create_symlink("Loop.b", root / "Loop.a");
  fs::create_symlink("Loop.a", root / "Loop.b");
  fs::create_symlink("Made.dat", root / "Dangling.lnk");
  fs::create_symlink("Nowhere.dat", root / "Dangling2.lnk");
  struct Case {
    std::string path;
    DosError error;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"C:\\LINKEDDATA\\USER.SL2", kOk, "users"},
      {"C:\\users.lnk", kOk, "users"},
      {"C:\\CHAIN.LNK", kOk, "users"},
      {"C:\\UP.LNK", kOk, "config"},
      {"C:\\LOOP.A", kPathNotFound, ""},
      {"C:\\DANGLING.LNK", kFileNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Handle handle = 123;
    EXPECT_EQ(dos_.Open(c.path, OpenMode::ReadWriteDenyNone, &handle), c.error);
    if (c.error == kOk) {
      EXPECT_EQ(ReadAll(dos_, handle), c.content);
      EXPECT_EQ(dos_.Close(handle), kOk);
    }
    EXPECT_EQ(dos_.CanWrite(c.path), c.error == kFileNotFound ? kOk : c.error);
  }

  Handle handle = kNoHandle;
  ASSERT_EQ(dos_.Create("C:\\DANGLING.LNK", &handle), kOk);
  EXPECT_EQ(dos_.Close(handle), kOk);
  EXPECT_TRUE(fs::is_regular_file(root / "Made.dat"));

  const std::string said = ErrorsOf(dir_, [&] {
    EXPECT_EQ(dos_.CreateNew("C:\\CHAIN.LNK", &handle), kFileExists);
    EXPECT_EQ(dos_.CreateNew("C:\\DANGLING2.LNK", &handle), kFileExists);
    EXPECT_EQ(dos_.MakeFolder("C:\\DANGLING2.LNK"), kFileExists);
  });
  EXPECT_FALSE(fs::exists(root / "Nowhere.dat"));
  EXPECT_NE(said.find((root / "Dangling2.lnk").string() +
                      " is a symbolic link (to Nowhere.dat); a new file is "
                      "never made through one"),
            std::string::npos)
      << said;

  WriteBytes(dir_.File("NEW.SL2"), Bytes("new"));
  ASSERT_EQ(dos_.Rename("C:\\NEW.SL2", "C:\\UP.LNK"), kOk);
  EXPECT_FALSE(fs::is_symlink(root / "Up.lnk"));
  EXPECT_EQ(ReadBytes(dir_.File("Up.lnk")), Bytes("new"));
  EXPECT_EQ(ReadBytes(dir_.File("CONFIG.SL2")), Bytes("config"));
  ASSERT_EQ(dos_.Remove("C:\\CHAIN.LNK"), kOk);
  EXPECT_FALSE(fs::is_symlink(root / "Chain.lnk"));
  EXPECT_TRUE(fs::is_symlink(root / "Users.lnk"));
  EXPECT_EQ(ReadBytes(dir_.File("Data/user.sl2")), Bytes("users"));

  FileWriters writers;
  ASSERT_EQ(dos_.WhoMayWrite("C:\\LINKEDDATA\\USER.SL2", &writers), kOk);
  EXPECT_EQ(writers.path, dir_.File("Data/user.sl2"));
  EXPECT_EQ(writers.owner.id, geteuid());
  ASSERT_EQ(dos_.WhoMayWrite("C:\\LINKEDDATA", &writers), kOk);
  EXPECT_EQ(writers.path, dir_.File("Data"));
}

// A link of another user is refused wherever it is on the path, by every
// call that opens, makes, asks about, replaces or removes what the path
// names, with a line naming the path, the link, its owner and why (but for
// WhoMayWrite, which only answers); what it leads to stays as it was.
TEST_F(LinuxDosPathTest, ALinkOfAnotherUserIsRefusedOnTheWayAndAtTheEnd) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a link away";
  constexpr uid_t kNobody = 65534;
  const fs::path root = dir_.path();
  fs::create_directory_symlink("Data", root / "Theirs");
  fs::create_symlink(dir_.File("Data/user.sl2"), root / "Their.sl2");
  for (const char* link : {"Theirs", "Their.sl2"}) {
    ASSERT_EQ(lchown(dir_.File(link).c_str(), kNobody, kNobody), 0);
  }
  const passwd* entry = getpwuid(kNobody);
  const std::string owner = entry != nullptr ? entry->pw_name : "user id 65534";
  WriteBytes(dir_.File("NEW.SL2"), Bytes("new"));
  Handle handle = kNoHandle;
  using Call = std::function<DosError(const std::string&)>;
  const std::vector<std::pair<const char*, Call>> calls = {
      {"Open",
       [&](const std::string& p) {
         return dos_.Open(p, OpenMode::ReadOnly, &handle);
       }},
      {"Create", [&](const std::string& p) { return dos_.Create(p, &handle); }},
      {"CanWrite", [&](const std::string& p) { return dos_.CanWrite(p); }},
      {"CreateNew",
       [&](const std::string& p) { return dos_.CreateNew(p, &handle); }},
      {"MakeFolder", [&](const std::string& p) { return dos_.MakeFolder(p); }},
      {"Rename",
       [&](const std::string& p) { return dos_.Rename("C:\\NEW.SL2", p); }},
      {"Remove", [&](const std::string& p) { return dos_.Remove(p); }},
      {"CommitFolder",
       [&](const std::string& p) { return dos_.CommitFolder(p); }},
      {"ListFolder",
       [&](const std::string& p) {
         std::vector<std::string> names;
         return dos_.ListFolder(p, &names);
       }},
  };
  struct Case {
    std::string path;
    std::string link;
    // The calls that act on the name itself, not on where it leads.
    std::vector<std::string> ownName;
  };
  const std::vector<Case> cases = {
      {"C:\\THEIRS\\USER.SL2", "Theirs", {}},
      {"C:\\THEIRS", "Theirs", {"CreateNew", "MakeFolder", "Rename", "Remove"}},
      {"C:\\THEIR.SL2",
       "Their.sl2",
       {"CreateNew", "MakeFolder", "Rename", "Remove"}},
  };
  for (const Case& c : cases) {
    for (const auto& [name, call] : calls) {
      if (std::find(c.ownName.begin(), c.ownName.end(), name) !=
          c.ownName.end()) {
        continue;
      }
      SCOPED_TRACE(c.path + " " + name);
      DosError error = kOk;
      const std::string said = ErrorsOf(dir_, [&] { error = call(c.path); });
      EXPECT_EQ(error, kAccessDenied);
      EXPECT_EQ(said, "veltar: " + c.path + ": " + dir_.File(c.link) +
                          " is a symbolic link of " + owner + " (to " +
                          (c.link == std::string("Theirs")
                               ? std::string("Data")
                               : dir_.File("Data/user.sl2")) +
                          "); it is not followed, as a link of anyone but "
                          "root may have been planted to lead anywhere\n");
    }
    FileWriters writers;
    const std::string said = ErrorsOf(dir_, [&] {
      EXPECT_EQ(dos_.WhoMayWrite(c.path, &writers), kAccessDenied);
    });
    EXPECT_EQ(said, "");
  }
  EXPECT_EQ(ReadBytes(dir_.File("Data/user.sl2")), Bytes("users"));
  EXPECT_EQ(ReadBytes(dir_.File("NEW.SL2")), Bytes("new"));
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "Data"),
                          fs::directory_iterator()),
            1);
}

// --- System, clocks and interrupts.

constexpr std::int64_t kNanos = 1'000'000'000;
// 2026-12-31 22:30:15.25 UTC.
constexpr std::int64_t kNewYearsEve = 1798756215;

TEST(LinuxDosClock, LocalDateAndTimeFollowTz) {
  struct Case {
    const char* tz;
    DosDate date;
    DosTime time;
  };
  const Case cases[] = {
      {"UTC0", {2026, 12, 31}, {22, 30, 15, 25}},
      {"EAST-3", {2027, 1, 1}, {1, 30, 15, 25}},
      {"WEST5", {2026, 12, 31}, {17, 30, 15, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedEnv tz("TZ", c.tz);
    LinuxDos dos([] { return LinuxDos::WallClock{kNewYearsEve, kNanos / 4}; });
    DosDate date = dos.GetDate();
    EXPECT_EQ(date.year, c.date.year);
    EXPECT_EQ(date.month, c.date.month);
    EXPECT_EQ(date.day, c.date.day);
    DosTime time = dos.GetTime();
    EXPECT_EQ(time.hour, c.time.hour);
    EXPECT_EQ(time.minute, c.time.minute);
    EXPECT_EQ(time.second, c.time.second);
    EXPECT_EQ(time.hundredths, c.time.hundredths);
    // The kernel keeps the date: setting it is accepted and changes nothing.
    EXPECT_TRUE(dos.SetDate(DosDate{1999, 1, 2}));
    EXPECT_EQ(dos.GetDate().year, c.date.year);
  }
  tzset();
}

TEST(LinuxDosClock, TicksCountFromLocalMidnight) {
  ScopedEnv tz("TZ", "UTC0");
  constexpr std::int64_t kMidnight = 1798675200;  // 2026-12-31 00:00 UTC
  struct Case {
    std::int64_t seconds;
    std::int64_t nanos;
    std::uint32_t ticks;
  };
  const Case cases[] = {
      {0, 0, 0},
      {0, 54'925'000, 0},  // just before the first edge (54.9254 ms)
      {0, 54'926'000, 1},
      {3600, 0, 65543},               // the BIOS's ticks per hour
      {86399, kNanos - 1, 0x1800AF},  // the last tick of the day
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    LinuxDos dos([&c] {
      return LinuxDos::WallClock{kMidnight + c.seconds, c.nanos};
    });
    EXPECT_EQ(dos.BiosTickCount(), c.ticks);
    BiosClockReading clock = dos.ReadBiosClock();
    EXPECT_EQ(clock.ticks, c.ticks);
    EXPECT_FALSE(clock.midnightPassed);
  }
  tzset();
}

TEST(LinuxDosClock, ConsecutiveReadingsForWaitsAlwaysDiffer) {
  LinuxDos real;
  std::uint32_t ticks = real.BiosTickCount();
  EXPECT_NE(real.BiosTickCount(), ticks);
  std::uint32_t clock = real.ReadBiosClock().ticks;
  EXPECT_NE(real.ReadBiosClock().ticks, clock);
  std::uint8_t hundredths = real.WatchTime().hundredths;
  EXPECT_NE(real.WatchTime().hundredths, hundredths);

  // A frozen clock moves on by one unit a repeated reading, each service on
  // its own.
  ScopedEnv tz("TZ", "UTC0");
  LinuxDos frozen([] { return LinuxDos::WallClock{kNewYearsEve, 0}; });
  std::uint32_t first = frozen.BiosTickCount();
  EXPECT_EQ(frozen.BiosTickCount(), first + 1);
  EXPECT_EQ(frozen.BiosTickCount(), first + 2);
  EXPECT_EQ(frozen.ReadBiosClock().ticks, first);
  EXPECT_EQ(frozen.ReadBiosClock().ticks, first + 1);
  EXPECT_EQ(frozen.WatchTime().hundredths, 0);
  DosTime next = frozen.WatchTime();
  EXPECT_EQ(next.hundredths, 1);
  EXPECT_EQ(next.second, 15);
  tzset();
}

// The date and the time of day come at once, as the clock shows them; only
// the readings of a wait and the time-slice releases sleep.
TEST(LinuxDosClock, OnlyWaitsSleep) {
  ScopedEnv tz("TZ", "UTC0");
  int sleeps = 0;
  LinuxDos dos(
      [] {
        return LinuxDos::WallClock{kNewYearsEve, kNanos / 4};
      },
      [&sleeps](std::int64_t) { ++sleeps; });
  for (int i = 0; i < 3; ++i) {
    DosTime time = dos.GetTime();
    EXPECT_EQ(time.hour, 22);
    EXPECT_EQ(time.minute, 30);
    EXPECT_EQ(time.second, 15);
    EXPECT_EQ(time.hundredths, 25);
    EXPECT_EQ(dos.GetDate().day, 31);
  }
  EXPECT_EQ(sleeps, 0);

  struct Case {
    const char* what;
    std::function<void()> read;
  };
  const Case cases[] = {
      {"time of day", [&] { dos.WatchTime(); }},
      {"tick count", [&] { dos.BiosTickCount(); }},
      {"BIOS clock", [&] { dos.ReadBiosClock(); }},
      {"DOS idle",
       [&] {
         Registers regs;
         dos.Interrupt(0x28, regs);
       }},
      {"time-slice release",
       [&] {
         Registers regs;
         regs.ax = 0x1680;
         dos.Interrupt(0x2F, regs);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.read();
    int before = sleeps;
    c.read();  // the clock stood still: this one sleeps
    EXPECT_GE(sleeps, before + 1);
  }
  // A wait's readings moved on of their own; the time of day did not.
  EXPECT_EQ(dos.WatchTime().hundredths, 27);
  EXPECT_EQ(dos.GetTime().hundredths, 25);
  tzset();
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TEST(LinuxDosClock, NineTickWaitSleepsAboutHalfASecond) {
  LinuxDos dos;
  Multitasker multitasker(dos);
  multitasker.DetectMultitasker();
  EXPECT_EQ(multitasker.kind(), MultitaskerKind::None);
  for (int method : {0, 1, 2}) {
    SCOPED_TRACE(method);
    multitasker.SetDelayMethod(static_cast<std::uint8_t>(method));
    double cpu = CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    multitasker.WaitTicks(9);
    std::chrono::duration<double> wall =
        std::chrono::steady_clock::now() - start;
    cpu = CpuSeconds() - cpu;
    EXPECT_GE(wall.count(), 0.3);
    EXPECT_LE(wall.count(), 2.0);
    EXPECT_LT(cpu, 0.030);  // it slept; it did not spin
  }
  // The release call was answered every time on Linux.
  EXPECT_TRUE(multitasker.sliceCallWorks());
}

// The BIOS count restarts at 0x1800B0, a little before the timer's own day
// ends, so its last tick stands until midnight. A wait through that stretch
// must sleep to midnight, not count ticks of its own, and readings after
// midnight must follow the clock.
TEST(LinuxDosClock, WaitThroughTheLastTickOfTheDayTakesAboutNTicks) {
  ScopedEnv tz("TZ", "UTC0");
  constexpr std::int64_t kMidnight = 1798675200;  // 2026-12-31 00:00 UTC
  constexpr std::int64_t kLead = 250'000'000;     // start before midnight
  using std::chrono::steady_clock;
  for (int method : {0, 2}) {
    SCOPED_TRACE(method);
    const auto origin = steady_clock::now();
    auto sinceOrigin = [origin] {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(
                 steady_clock::now() - origin)
          .count();
    };
    LinuxDos dos([&] {
      std::int64_t nanos = sinceOrigin() + kNanos - kLead;
      return LinuxDos::WallClock{kMidnight - 1 + nanos / kNanos,
                                 nanos % kNanos};
    });
    Multitasker multitasker(dos);
    multitasker.SetDelayMethod(static_cast<std::uint8_t>(method));
    multitasker.WaitTicks(9);
    const std::int64_t waited = sinceOrigin();
    EXPECT_GE(waited, 400'000'000);  // 9 ticks are about 0.49 s

    std::uint32_t ticks =
        method == 0 ? dos.ReadBiosClock().ticks : dos.BiosTickCount();
    const double afterMidnight =
        static_cast<double>(sinceOrigin() - kLead) / 1e9;
    EXPECT_LE(static_cast<double>(ticks), afterMidnight * 18.2065 + 2);
  }
  tzset();
}

TEST(LinuxDosClock, WaitEndsUnderAFrozenClock) {
  ScopedEnv tz("TZ", "UTC0");
  LinuxDos dos([] { return LinuxDos::WallClock{kNewYearsEve, 0}; });
  Multitasker multitasker(dos);
  for (int method : {0, 1, 2}) {
    SCOPED_TRACE(method);
    multitasker.SetDelayMethod(static_cast<std::uint8_t>(method));
    auto start = std::chrono::steady_clock::now();
    multitasker.WaitTicks(2);
    std::chrono::duration<double> wall =
        std::chrono::steady_clock::now() - start;
    EXPECT_LT(wall.count(), 10.0);
  }
  tzset();
}

TEST(LinuxDosSystem, VersionEnvironmentAndMultitaskerTests) {
  LinuxDos dos;
  EXPECT_EQ(dos.Version().major, 6);
  EXPECT_EQ(dos.Version().minor, 22);
  {
    ScopedEnv slbbs("SLBBS", "C:\\SLBBS");
    EXPECT_EQ(dos.GetEnvironment("SLBBS"), "C:\\SLBBS");
  }
  unsetenv("SLBBS");
  EXPECT_EQ(dos.GetEnvironment("SLBBS"), "");

  struct Case {
    std::uint8_t number;
    std::uint16_t ax;
    std::uint16_t answer;
  };
  const Case cases[] = {
      {0x21, 0x3000, 0x1606},  // DOS 6.22: AL major, AH minor
      {0x21, 0xE4AA, 0xE400},  // no DoubleDOS
      {0x21, 0x2B01, 0x2BFF},  // no DESQview
      {0x21, 0xEA00, 0xEA00},
      {0x2F, 0x4680, 0x4680},  // no Windows in standard mode
      {0x2F, 0x1600, 0x1600},  // no Windows in enhanced mode
      {0x2F, 0x1680, 0x1600},  // the release call is answered
      {0x28, 0x0000, 0x0000},
      {0x15, 0x1000, 0x1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.number) + " " +
                 ::testing::PrintToString(c.ax));
    Registers regs;
    regs.ax = c.ax;
    regs.cx = 0x4445;
    regs.dx = 0x5351;
    dos.Interrupt(c.number, regs);
    EXPECT_EQ(regs.ax, c.answer);
  }
}

}  // namespace
}  // namespace veltar::dos
