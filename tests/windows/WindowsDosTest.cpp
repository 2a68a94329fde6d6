// The Windows DOS layer on real files, with a second Windows process holding
// locks (veltar_lock_holder, beside this program).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dos/Multitasker.h"
#include "dos/SystemDos.h"
#include "dos/WindowsDos.h"
#include "support/TempDir.h"

#ifndef VELTAR_LOCK_HOLDER
#error "VELTAR_LOCK_HOLDER names the lock holder program; CMake defines it"
#endif

namespace veltar::dos {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Exercises the DOS layer on real files in temporary folders, with a second process where a lock
// must be seen from outside. Holder starts that process and reads its first line, so that a test
// goes on once the lock stands; TryLock starts a short probe and hands back its exit code as got
// or refused. ScopedEnv sets drive mappings and other variables for the length of a scope. Further
// tests compare error codes, console output, clock readings and interrupt answers with what a DOS
// program expects, many of them from tables of cases.
std::vector<unsigned char> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Sets an environment variable for one scope and puts the old value back at its end. The change is
// seen by the whole process, so two of these for the same name must end in the reverse order of
// their start, as locals do.
class ScopedEnv {
 public:
  // No value removes the variable, so a test can also ask for one that is not set.
  ScopedEnv(const char* name, const std::optional<std::string>& value)
      : name_(name) {
    char old[1024];
    DWORD length = GetEnvironmentVariableA(name, old, sizeof old);
    // On success the call returns the length without the closing zero; when the buffer is too
    // small it returns the size needed. So a length below 1024 means that the full value is in the
    // buffer.
    if (length > 0 && length < sizeof old) old_ = std::string(old, length);
    SetEnvironmentVariableA(name, value ? value->c_str() : nullptr);
  }
  ~ScopedEnv() {
    // With no old value remembered, the variable is removed again.
    SetEnvironmentVariableA(name_.c_str(), old_ ? old_->c_str() : nullptr);
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The lock holder, started with its standard output on a pipe.
class Holder {
 public:
  explicit Holder(const std::string& arguments) {
    // TRUE makes both ends of the pipe inheritable, which the child needs for the end it writes
    // to.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    if (!CreatePipe(&read_, &write, &inherit, 0)) return;
    // The reading end stays with this process; the child has no use for a copy.
    SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA start{};
    start.cb = sizeof start;
    // With this flag Windows takes all three standard handles from the structure, so error and
    // input are filled in as well.
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = write;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // CreateProcessA takes a writable buffer for the command line, hence a string that is not
    // const.
    std::string command = std::string(VELTAR_LOCK_HOLDER) + " " + arguments;
    PROCESS_INFORMATION info{};
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                       nullptr, nullptr, &start, &info)) {
      process_ = info.hProcess;
      CloseHandle(info.hThread);
    }
    // The child has its own copy by now. If this one stayed open, the pipe would not end with the
    // child, and FirstLine would hang when nothing was printed.
    CloseHandle(write);
  }
  ~Holder() {
    if (process_ != nullptr) {
      // This only asks for the end of the process. The wait makes sure it is gone before the scope
      // is left, as a test may try for the lock right after.
      TerminateProcess(process_, 9);
      WaitForSingleObject(process_, INFINITE);
      CloseHandle(process_);
    }
    if (read_ != nullptr) CloseHandle(read_);
  }
  // Two copies would close the same handles twice.
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // The first line it printed ("locked"), empty when it printed none.
  std::string FirstLine() {
    std::string line;
    char c = 0;
    DWORD got = 0;
    // Read byte by byte, so that nothing after the line is taken. It blocks until the child
    // writes, and stops early when the child exits and the pipe breaks.
    while (ReadFile(read_, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
      line += c;
    }
    // The child prints in text mode, where a line ends in CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  int Wait() {
    // -1 marks a process that never started; the holder program itself returns 0, 1 or 2.
    if (process_ == nullptr) return -1;
    // Waits 30 seconds at most. A process still running then has the exit code 259 (STILL_ACTIVE),
    // which matches neither lock answer.
    WaitForSingleObject(process_, 30'000);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
  }

 private:
  HANDLE read_ = nullptr;
  HANDLE process_ = nullptr;
};

// Asks from another process whether a range is free. The probe ends right after its one attempt,
// so it does not keep a lock it got. The path is quoted because it may contain blanks.
int TryLock(const std::string& file, const char* offset, const char* length) {
  Holder probe("try \"" + file + "\" " + offset + " " + length);
  return probe.Wait();
}

// These are the exit codes of the holder's try command; its 2, for usage and system errors, equals
// neither and fails the comparison.
constexpr int kGotLock = 0;
constexpr int kRefused = 1;

// --- Region locks.

TEST(WindowsDosLock, RangeHeldByAnotherProcessIsLockViolation) {
  TempDir dir;
  std::string file = dir.File("USER.SL2");
  WriteBytes(file, Bytes("HEADER-BYTESrecord-one....."));
  WindowsDos dos;
  Handle handle = kNoHandle;
  ASSERT_EQ(dos.Open(file, OpenMode::ReadWriteDenyNone, &handle), kOk);
  {
    // 30 seconds is far longer than this block needs, so the destructor ends the holder and not
    // the clock.
    Holder holder("hold \"" + file + "\" 0 12 30");
    // Until this line arrives the lock may not stand yet, and the attempts below could succeed by
    // chance.
    ASSERT_EQ(holder.FirstLine(), "locked");
    EXPECT_EQ(dos.LockRegion(handle, 0, 12), kLockViolation);
    // Bytes 11 to 14 share byte 11 with the held range of 0 to 11.
    EXPECT_EQ(dos.LockRegion(handle, 11, 4), kLockViolation);  // overlaps
    EXPECT_EQ(dos.LockRegion(handle, 12, 4), kOk);  // beside the held range
    EXPECT_EQ(dos.UnlockRegion(handle, 12, 4), kOk);
  }  // the holder is ended, and Windows drops its lock
  EXPECT_EQ(dos.LockRegion(handle, 0, 12), kOk);
  // The layer's lock must be one that another process runs into, not just an entry in its own
  // tables.
  EXPECT_EQ(TryLock(file, "0", "12"), kRefused);
  EXPECT_EQ(TryLock(file, "12", "4"), kGotLock);
  EXPECT_EQ(dos.UnlockRegion(handle, 0, 12), kOk);
  EXPECT_EQ(TryLock(file, "0", "12"), kGotLock);
  EXPECT_EQ(dos.Close(handle), kOk);
}

TEST(WindowsDosLock, BelongsToTheOpenAndGoesWithItsLastHandle) {
  TempDir dir;
  std::string file = dir.File("NODES.SL2");
  WriteBytes(file, Bytes("HEADER-BYTES"));
  WindowsDos dos;
  Handle handle = kNoHandle;
  ASSERT_EQ(dos.Open(file, OpenMode::ReadWriteDenyNone, &handle), kOk);
  ASSERT_EQ(dos.LockRegion(handle, 0, 12), kOk);
  // Locked twice through the same open: refused, as DOS does.
  EXPECT_EQ(dos.LockRegion(handle, 0, 12), kLockViolation);

  // The record layer's look at the file's end through a second handle: that
  // open is kept out like another program, and closing it keeps the lock.
  Handle second = kNoHandle;
  ASSERT_EQ(dos.Open(file, OpenMode::ReadWriteDenyNone, &second), kOk);
  EXPECT_EQ(dos.LockRegion(second, 0, 12), kLockViolation);
  EXPECT_EQ(dos.UnlockRegion(second, 0, 12), kLockViolation);
  EXPECT_EQ(dos.Close(second), kOk);
  EXPECT_EQ(TryLock(file, "0", "12"), kRefused);

  Handle copy = kNoHandle;
  // A duplicate belongs to the same open, unlike the second handle above, so closing it leaves the
  // lock with the handle that remains.
  ASSERT_EQ(dos.Duplicate(handle, &copy), kOk);
  EXPECT_EQ(dos.Close(copy), kOk);
  EXPECT_EQ(TryLock(file, "0", "12"), kRefused);

  // An unlock must name a locked range exactly.
  EXPECT_EQ(dos.UnlockRegion(handle, 0, 6), kLockViolation);
  EXPECT_EQ(dos.UnlockRegion(handle, 0, 12), kOk);
  // The range was given back one line earlier, so there is nothing left to unlock.
  EXPECT_EQ(dos.UnlockRegion(handle, 0, 12), kLockViolation);
  EXPECT_EQ(TryLock(file, "0", "12"), kGotLock);

  // There is no unlock this time: closing the last handle has to release the range.
  ASSERT_EQ(dos.LockRegion(handle, 0, 12), kOk);
  EXPECT_EQ(dos.Close(handle), kOk);
  EXPECT_EQ(TryLock(file, "0", "12"), kGotLock);

  // No bytes: nothing to do. A closed or unknown handle: 6.
  ASSERT_EQ(dos.Open(file, OpenMode::ReadWriteDenyNone, &handle), kOk);
  EXPECT_EQ(dos.LockRegion(handle, 4, 0), kOk);
  EXPECT_EQ(dos.UnlockRegion(handle, 4, 0), kOk);
  EXPECT_EQ(dos.Close(handle), kOk);
  // The first handle was closed just above, so it stands for a number that was once good; 77 was
  // not given out here.
  for (Handle bad : {handle, kNoHandle, Handle{77}}) {
    EXPECT_EQ(dos.LockRegion(bad, 0, 12), kInvalidHandle);
    EXPECT_EQ(dos.UnlockRegion(bad, 0, 12), kInvalidHandle);
  }
}

// The run lock: one holder at a time, beyond every range a DOS lock can
// name, so the holder's own region locks, reads and writes go on.
TEST(WindowsDosRunLock, OneHolderAtATimeBeyondEveryDosRange) {
  TempDir dir;
  std::string file = dir.File("USER.SL2");
  WriteBytes(file, Bytes("HEADER-BYTES"));
  WindowsDos first;
  WindowsDos second;
  std::string holder = "stale";
  ASSERT_EQ(first.TakeRunLock(file, &holder), kOk);
  EXPECT_EQ(holder, "");
  EXPECT_EQ(second.TakeRunLock(file, &holder), kLockViolation);
  EXPECT_EQ(holder, "another veltar run");

  EXPECT_EQ(TryLock(file, "0", "4294967295"), kGotLock);
  Handle handle = kNoHandle;
  ASSERT_EQ(second.Open(file, OpenMode::ReadWriteDenyNone, &handle), kOk);
  EXPECT_EQ(second.LockRegion(handle, 0, 12), kOk);
  char bytes[12] = {};
  std::uint32_t got = 0;
  EXPECT_EQ(second.Read(handle, 0, bytes, 12, &got), kOk);
  EXPECT_EQ(got, 12u);
  EXPECT_EQ(second.Close(handle), kOk);
  EXPECT_EQ(std::filesystem::file_size(file), 12u);

  first.ReleaseRunLock();
  EXPECT_EQ(second.TakeRunLock(file, &holder), kOk);
  EXPECT_EQ(first.TakeRunLock(dir.File("MISSING.SL2"), &holder), kFileNotFound);
  EXPECT_EQ(holder, "");  // the file's own open names it
}

// A copy put in USER.SL2's place while a run holds the lock: the lock stays
// with the BBS, through its data folder, and a run of another BBS is not
// kept out. (Where a rename over a file others hold open is refused, the
// old file is moved aside first.)
TEST(WindowsDosRunLock, ACopyPutInUserSl2sPlaceLeavesTheLockWithTheBbs) {
  TempDir dir;
  TempDir other;
  const std::string file = dir.File("USER.SL2");
  WriteBytes(file, Bytes("HEADER-BYTES"));
  WriteBytes(other.File("USER.SL2"), Bytes("HEADER-BYTES"));
  WindowsDos first;
  WindowsDos second;
  std::string said;
  ASSERT_EQ(first.TakeRunLock(file, &said), kOk);
  WriteBytes(file + ".new", Bytes("HEADER-BYTES"));
  if (!MoveFileExA((file + ".new").c_str(), file.c_str(),
                   MOVEFILE_REPLACE_EXISTING)) {
    ASSERT_TRUE(MoveFileExA(file.c_str(), (file + ".old").c_str(), 0));
    ASSERT_TRUE(MoveFileExA((file + ".new").c_str(), file.c_str(), 0));
  }
  EXPECT_EQ(second.TakeRunLock(file, &said), kLockViolation);
  EXPECT_EQ(said, "another veltar run");
  EXPECT_EQ(second.TakeRunLock(other.File("USER.SL2"), &said), kOk);
  second.ReleaseRunLock();
  first.ReleaseRunLock();
  EXPECT_EQ(second.TakeRunLock(file, &said), kOk);
}

// --- Paths.

TEST(WindowsDosPath, DriveMappingAndWindowsPaths) {
  TempDir dir;
  // The names on disk are in mixed case, so finding them from capitals and from small letters
  // shows that case does not count.
  std::filesystem::create_directories(dir.path() / "Bbs");
  WriteBytes(dir.File("Bbs\\Config.sl2"), Bytes("config"));
  WriteBytes(dir.File("USER.SL2"), Bytes("users"));
  // The folder is on drive C: itself; drives E: and F: are mapped to it.
  ScopedEnv driveE("VELTAR_DRIVE_E", dir.path().string());
  // With a closing backslash here and none for E:, both ways to write a mapping are covered.
  ScopedEnv driveF("VELTAR_DRIVE_F", dir.path().string() + "\\");
  // Removed in case the surroundings set it: Q: must be tried as a Windows drive, which this test
  // expects not to exist.
  ScopedEnv unmapped("VELTAR_DRIVE_Q", std::nullopt);
  WindowsDos dos;
  struct Case {
    std::string path;
    DosError error;
    std::string bytes;
  };
  // The last path has a zero byte after BBS, and the length of 8 keeps it in the string. It must
  // be refused as a whole, not cut down to the folder's name.
  const std::vector<Case> cases = {
      {"E:\\BBS\\CONFIG.SL2", kOk, "config"},  // mapped, any case
      {"e:/bbs/config.sl2", kOk, "config"},
      {"E:USER.SL2", kOk, "users"},  // from the drive's root
      {"F:\\USER.SL2", kOk, "users"},
      {"E:\\BBS\\..\\..\\.\\USER.SL2", kOk, "users"},  // stops at the root
      {dir.File("bbs\\CONFIG.SL2"), kOk, "config"},    // a Windows path
      {"E:\\BBS\\MISSING.SL2", kFileNotFound, ""},
      {"E:\\NOWHERE\\CONFIG.SL2", kPathNotFound, ""},
      {"Q:\\BBS\\CONFIG.SL2", kPathNotFound, ""},  // no such Windows drive
      {std::string("E:\\BBS\0X", 8), kPathNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // 77 could pass for an answer, so a failing open has to overwrite it with kNoHandle.
    Handle handle = 77;
    ASSERT_EQ(dos.Open(c.path, OpenMode::ReadWriteDenyNone, &handle), c.error);
    if (c.error != kOk) {
      EXPECT_EQ(handle, kNoHandle);
      continue;
    }
    char buffer[16] = {};
    std::uint32_t got = 0;
    EXPECT_EQ(dos.Read(handle, 0, buffer, sizeof buffer, &got), kOk);
    EXPECT_EQ(std::string(buffer, got), c.bytes);
    EXPECT_EQ(dos.Close(handle), kOk);
  }
  std::string described = dos.DescribePath("E:\\BBS\\USER.SL2");
  // The last 13 characters are the path without its drive. The next line finds the temporary
  // folder's name as well, so E: was replaced by what it is mapped to. No such file exists in that
  // folder, and the description does not need one.
  EXPECT_EQ(described.substr(described.size() - 13), "\\BBS\\USER.SL2");
  EXPECT_NE(described.find(dir.path().filename().string()), std::string::npos);

  // A create replaces the file of that name in any case, in place.
  Handle handle = kNoHandle;
  ASSERT_EQ(dos.Create("E:\\bbs\\CONFIG.SL2", &handle), kOk);
  EXPECT_EQ(dos.Close(handle), kOk);
  // Read under its old spelling: it is the same file, now empty.
  EXPECT_EQ(ReadBytes(dir.File("Bbs\\Config.sl2")), Bytes(""));
}

// Whether a file could be written, asked without opening it: what an open
// for writing or a create would answer, and nothing changes.
TEST(WindowsDosFiles, CanWriteAnswersAsAnOpenWould) {
  TempDir dir;
  WriteBytes(dir.File("USER.SL2"), Bytes("users"));
  WriteBytes(dir.File("CONFIG.SL2"), Bytes("config"));
  SetFileAttributesA(dir.File("CONFIG.SL2").c_str(), FILE_ATTRIBUTE_READONLY);
  // A folder under a report's name is there but cannot be written as a file, so the answer is
  // kAccessDenied and not kPathNotFound.
  std::filesystem::create_directories(dir.path() / "VELTAR.RPT");
  WindowsDos dos;
  struct Case {
    const char* name;
    DosError expected;
  };
  for (const Case& c :
       {Case{"USER.SL2", kOk}, Case{"NEW.RPT", kOk},
        Case{"NOFOLDER\\NEW.RPT", kPathNotFound},
        Case{"CONFIG.SL2", kAccessDenied}, Case{"VELTAR.RPT", kAccessDenied}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dos.CanWrite(dir.File(c.name)), c.expected);
  }
  // NEW.RPT was answered with kOk, and asking must not have created it.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "NEW.RPT"));
  // A file marked read-only can resist deletion on Windows, so the mark comes off before the
  // folder is cleaned up.
  SetFileAttributesA(dir.File("CONFIG.SL2").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsDosPath, FindFirstFindsOrdinaryFilesOnly) {
  TempDir dir;
  WriteBytes(dir.File("Subboard.SL2"), Bytes("12345"));
  WriteBytes(dir.File("HIDDEN.SL2"), Bytes("x"));
  SetFileAttributesA(dir.File("HIDDEN.SL2").c_str(), FILE_ATTRIBUTE_HIDDEN);
  WriteBytes(dir.File("READONLY.SL2"), Bytes("xy"));
  SetFileAttributesA(dir.File("READONLY.SL2").c_str(), FILE_ATTRIBUTE_READONLY);
  std::filesystem::create_directories(dir.path() / "MSGS");
  WindowsDos dos;
  struct Case {
    std::string path;
    DosError error;
    std::string name;
    std::uint32_t size;
  };
  // The name found is spelled as on disk, not as asked for. A hidden file or a folder gives
  // kNoMoreFiles where a missing one gives kFileNotFound, and a wildcard is not expanded although
  // files here would match it.
  const std::vector<Case> cases = {
      {dir.File("SUBBOARD.SL2"), kOk, "Subboard.SL2", 5},
      {dir.File("READONLY.SL2"), kOk, "READONLY.SL2", 2},
      {dir.File("HIDDEN.SL2"), kNoMoreFiles, "", 0},
      {dir.File("MSGS"), kNoMoreFiles, "", 0},
      {dir.File("*.SL2"), kFileNotFound, "", 0},
      {dir.File("MISSING.SL2"), kFileNotFound, "", 0},
      {dir.File("NOWHERE\\CONFIG.SL2"), kPathNotFound, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Old contents show that a failed search empties the name and sets the size to 0.
    FoundFile found{"stale", 99};
    EXPECT_EQ(dos.FindFirst(c.path, &found), c.error);
    EXPECT_EQ(found.name, c.name);
    EXPECT_EQ(found.size, c.size);
  }
  SetFileAttributesA(dir.File("READONLY.SL2").c_str(), FILE_ATTRIBUTE_NORMAL);
  // A handle opened for reading writes nothing and has nothing to flush.
  Handle handle = kNoHandle;
  ASSERT_EQ(dos.Open(dir.File("Subboard.SL2"), OpenMode::ReadOnly, &handle),
            kOk);
  EXPECT_EQ(dos.Commit(handle), kOk);  // nothing to flush
  std::uint32_t done = 0;
  EXPECT_EQ(dos.Write(handle, 0, "x", 1, &done), kAccessDenied);
  EXPECT_EQ(dos.Close(handle), kOk);
  // A folder is no file to open.
  EXPECT_EQ(dos.Open(dir.File("MSGS"), OpenMode::ReadOnly, &handle),
            kAccessDenied);
}

// --- Transfers: reads, writes, duplicates and closed handles are the
// contract's (tests/dos/DosContractTest.cpp, built here too).

TEST(WindowsDosFile, Win32ErrorsMapToDosErrors) {
  struct Case {
    DWORD error;
    // Tells the mapping whether the error came from a lock call or from another one.
    bool onLock;
    DosError dos;
  };
  // Several Windows errors share one DOS error: write protection and refused access both give
  // kAccessDenied, and the two codes for a full disk both give kDiskFull.
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, false, kFileNotFound},
      {ERROR_PATH_NOT_FOUND, false, kPathNotFound},
      {ERROR_INVALID_NAME, false, kPathNotFound},
      {ERROR_BAD_NETPATH, false, kPathNotFound},
      {ERROR_TOO_MANY_OPEN_FILES, false, kTooManyOpenFiles},
      {ERROR_ACCESS_DENIED, false, kAccessDenied},
      {ERROR_WRITE_PROTECT, false, kAccessDenied},
      {ERROR_INVALID_HANDLE, true, kInvalidHandle},
      {ERROR_SHARING_VIOLATION, false, kSharingViolation},
      {ERROR_LOCK_VIOLATION, false, kLockViolation},
      {ERROR_LOCK_VIOLATION, true, kLockViolation},
      {ERROR_NOT_LOCKED, true, kLockViolation},
      {ERROR_SHARING_BUFFER_EXCEEDED, true, kSharingBufferOverflow},
      {ERROR_NOT_SUPPORTED, true, kInvalidFunction},
      {ERROR_INVALID_FUNCTION, true, kInvalidFunction},
      {ERROR_DISK_FULL, false, kDiskFull},
      {ERROR_HANDLE_DISK_FULL, false, kDiskFull},
      {ERROR_READ_FAULT, false, kReadFault},
      {ERROR_WRITE_FAULT, false, kWriteFault},
      {ERROR_NETNAME_DELETED, false, kGeneralFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.error) + (c.onLock ? " lock" : ""));
    EXPECT_EQ(DosErrorFromWin32(c.error, c.onLock), c.dos);
  }
}

// The Win32 error says more than the DOS number: kept in words for the
// sysop's line of the call that failed.
TEST(WindowsDosFile, FailingCallsKeepTheSystemsReason) {
  EXPECT_EQ(SystemReasonFromWin32(ERROR_DISK_FULL), "disk full");
  EXPECT_EQ(SystemReasonFromWin32(1295), "quota exceeded");
  EXPECT_EQ(SystemReasonFromWin32(ERROR_CRC), "I/O error");
  EXPECT_EQ(SystemReasonFromWin32(ERROR_ACCESS_DENIED), "");
  EXPECT_EQ(SystemReasonFromWin32(ERROR_FILE_NOT_FOUND), "");
  EXPECT_EQ(
      SystemReasonFromWin32(ERROR_NETNAME_DELETED).rfind("Windows error 64", 0),
      0u);

  TempDir dir;
  WindowsDos dos;
  Handle handle = kNoHandle;
  EXPECT_EQ(dos.Open(dir.File("NONE\\FILE.DAT"), OpenMode::ReadOnly, &handle),
            kPathNotFound);
  EXPECT_EQ(dos.SystemReason(), "");
  EXPECT_EQ(dos.Commit(42), kInvalidHandle);
  EXPECT_EQ(dos.SystemReason(), "");
}

// A standard handle that names nothing becomes the null device before the
// program opens a file, which could otherwise come to hold its number.
TEST(WindowsDosSystem, MissingStandardHandlesBecomeTheNullDevice) {
  HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, nullptr);
  OpenStandardStreams();
  HANDLE now = GetStdHandle(STD_ERROR_HANDLE);
  const bool opened = now != nullptr && now != INVALID_HANDLE_VALUE;
  const DWORD type = opened ? GetFileType(now) : FILE_TYPE_UNKNOWN;
  SetStdHandle(STD_ERROR_HANDLE, saved);
  if (opened) CloseHandle(now);
  EXPECT_TRUE(opened);
  EXPECT_EQ(type, static_cast<DWORD>(FILE_TYPE_CHAR));
  // One that is there stays as it was.
  OpenStandardStreams();
  EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), saved);
}

// --- Console.

// Runs body with standard output sent to a file, and returns what reached
// the file by the time each mark was taken.
template <typename Body>
std::string WithStdout(const std::string& log, Body body) {
  // Shared for reading, so that Contents can open the log while it is still being written.
  HANDLE file = CreateFileA(log.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  // This changes what GetStdHandle returns from now on; the C runtime's own stdout is not moved by
  // it.
  SetStdHandle(STD_OUTPUT_HANDLE, file);
  // A failed ASSERT in the body returns from the lambda alone, so the old handle is put back in
  // that case too.
  body();
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(file);
  // Read after the handle is closed, so the result is the full log.
  auto bytes = ReadBytes(log);
  return std::string(bytes.begin(), bytes.end());
}

std::string Contents(const std::string& log) {
  auto bytes = ReadBytes(log);
  return std::string(bytes.begin(), bytes.end());
}

TEST(WindowsDosConsole, CrLfLinesAndNothingOutWhileALockIsHeld) {
  TempDir dir;
  std::string log = dir.File("run.log");
  std::string file = dir.File("MAIL.HDR");
  WriteBytes(file, Bytes("HEADER-BYTES"));
  WindowsDos dos;
  std::vector<std::string> seen;
  std::string all = WithStdout(log, [&] {
    dos.ConsoleWrite("Saving");
    // ConsoleLine adds the CR LF, so the two calls make one line in the log.
    ConsoleLine(dos, ".");
    seen.push_back(Contents(log));
    Handle handle = kNoHandle;
    ASSERT_EQ(dos.Open(file, OpenMode::ReadWriteDenyNone, &handle), kOk);
    ASSERT_EQ(dos.LockRegion(handle, 0, 6), kOk);
    ASSERT_EQ(dos.LockRegion(handle, 6, 6), kOk);
    // Two ranges are locked, so this text is held back. It has to come out later in the order it
    // was written, once no lock is left.
    dos.ConsoleWrite("Saving.");
    ASSERT_EQ(dos.UnlockRegion(handle, 0, 6), kOk);
    ConsoleLine(dos, "");
    seen.push_back(Contents(log));  // one lock still held
    ASSERT_EQ(dos.UnlockRegion(handle, 6, 6), kOk);
    // The last lock is gone, so the second line is in the log now without a further console call.
    seen.push_back(Contents(log));
    // Closing the file gives its locks back, and the console its text.
    ASSERT_EQ(dos.LockRegion(handle, 0, 12), kOk);
    // This text waits behind a lock as well, but here the lock goes by closing handles and not by
    // an unlock.
    ConsoleLine(dos, "Done");
    Handle copy = kNoHandle;
    ASSERT_EQ(dos.Duplicate(handle, &copy), kOk);
    ASSERT_EQ(dos.Close(handle), kOk);
    seen.push_back(Contents(log));  // the duplicate still holds the lock
    // With the last handle the lock goes too, and Done comes out. It shows up in the full log
    // alone, as seen gets no entry after this.
    ASSERT_EQ(dos.Close(copy), kOk);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"Saving.\r\n", "Saving.\r\n",
                                            "Saving.\r\nSaving.\r\n",
                                            "Saving.\r\nSaving.\r\n"}));
  EXPECT_EQ(all, "Saving.\r\nSaving.\r\nDone\r\n");
}

// --- Clocks and system.

TEST(WindowsDosClock, LocalDateTimeAndTicksSinceMidnight) {
  WindowsDos dos;
  // The readings are compared with Windows time taken before and after them. If midnight falls in
  // between, the day could belong to either side, so the attempt is dropped and made again, three
  // in all.
  for (int attempt = 0; attempt < 3; ++attempt) {
    SYSTEMTIME before{};
    GetLocalTime(&before);
    DosDate date = dos.GetDate();
    DosTime time = dos.GetTime();
    std::uint32_t ticks = dos.BiosTickCount();
    SYSTEMTIME after{};
    GetLocalTime(&after);
    if (before.wDay != after.wDay) continue;  // midnight passed: again
    EXPECT_EQ(date.year, before.wYear);
    EXPECT_EQ(date.month, before.wMonth);
    EXPECT_EQ(date.day, before.wDay);
    // Seconds since midnight with their fraction: 01:00:00.500 becomes 3600.5.
    auto seconds = [](const SYSTEMTIME& t) {
      return (t.wHour * 60.0 + t.wMinute) * 60.0 + t.wSecond +
             t.wMilliseconds / 1000.0;
    };
    double at = (time.hour * 60.0 + time.minute) * 60.0 + time.second +
                time.hundredths / 100.0;
    // DOS time stops at hundredths, so dropping the last digit of the milliseconds can put it
    // almost 0.01 behind; the rest allows for rounding.
    EXPECT_GE(at, seconds(before) - 0.011);
    EXPECT_LE(at, seconds(after) + 0.011);
    // 18.2065 ticks a second since local midnight.
    EXPECT_GE(ticks, static_cast<std::uint32_t>(seconds(before) * 18.2065) - 1);
    // With an end time of noon, 43200 seconds times 18.2065 is 786520.8, so the count may be
    // 786522 at most.
    EXPECT_LE(ticks, static_cast<std::uint32_t>(seconds(after) * 18.2065) + 2);
    // The date asked for is the date Windows has; the clock stays.
    EXPECT_TRUE(dos.SetDate(DosDate{1991, 7, 4}));
    EXPECT_EQ(dos.GetDate().year, date.year);
    // One attempt within a single day is enough; the failure below is reached when none of the
    // three was.
    return;
  }
  FAIL() << "the day kept changing";
}

TEST(WindowsDosClock, ReadingsForWaitsAlwaysDifferAndWaitsSleep) {
  WindowsDos dos;
  std::uint32_t ticks = dos.BiosTickCount();
  // A tick lasts about 55 ms, far longer than the time between two calls, so plain clock readings
  // would often be equal. The layer has to see to it that they differ.
  EXPECT_NE(dos.BiosTickCount(), ticks);
  std::uint32_t clock = dos.ReadBiosClock().ticks;
  EXPECT_NE(dos.ReadBiosClock().ticks, clock);
  EXPECT_FALSE(dos.ReadBiosClock().midnightPassed);
  std::uint8_t hundredths = dos.WatchTime().hundredths;
  EXPECT_NE(dos.WatchTime().hundredths, hundredths);

  Multitasker multitasker(dos);
  multitasker.DetectMultitasker();
  EXPECT_EQ(multitasker.kind(), MultitaskerKind::None);
  for (int method : {0, 1, 2}) {
    SCOPED_TRACE(method);
    multitasker.SetDelayMethod(static_cast<std::uint8_t>(method));
    // The call asks for all four times; created and exited are not used.
    FILETIME created, exited, kernelBefore, userBefore, kernelAfter, userAfter;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernelBefore,
                    &userBefore);
    auto start = std::chrono::steady_clock::now();
    // 9 / 18.2065 is about 0.49 seconds. The limits of 0.3 and 2.0 below leave room for coarse
    // timers and a busy machine.
    multitasker.WaitTicks(9);  // about half a second
    std::chrono::duration<double> wall =
        std::chrono::steady_clock::now() - start;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernelAfter,
                    &userAfter);
    // A FILETIME is a count of 100 ns units in two 32-bit halves, so 1e7 units make a second.
    auto units = [](const FILETIME& t) {
      return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
             t.dwLowDateTime;
    };
    // Kernel and user time of the whole process are added up. Spinning through the wait would use
    // close to 0.5 seconds here.
    double cpu = static_cast<double>(units(kernelAfter) - units(kernelBefore) +
                                     units(userAfter) - units(userBefore)) /
                 1e7;
    EXPECT_GE(wall.count(), 0.3);
    EXPECT_LE(wall.count(), 2.0);
    EXPECT_LT(cpu, 0.1);  // it slept; it did not spin
  }
  // This is true even though no multitasker was found: the release call is answered, as the
  // interrupt table in the next test shows.
  EXPECT_TRUE(multitasker.sliceCallWorks());
}

TEST(WindowsDosSystem, VersionEnvironmentAndMultitaskerTests) {
  WindowsDos dos;
  // The version must agree with the table below, where AX = 0x1606 gives 6 in AL and 0x16 = 22 in
  // AH.
  EXPECT_EQ(dos.Version().major, 6);
  EXPECT_EQ(dos.Version().minor, 22);
  {
    ScopedEnv slbbs("SLBBS", "C:\\SLBBS");
    EXPECT_EQ(dos.GetEnvironment("SLBBS"), "C:\\SLBBS");
  }
  // A variable that is not set reads as an empty string. This needs surroundings without SLBBS,
  // since the scope above has put back what was there before.
  EXPECT_EQ(dos.GetEnvironment("SLBBS"), "");
  struct Case {
    std::uint8_t number;
    std::uint16_t ax;
    std::uint16_t answer;
  };
  // A call that finds nobody to answer may leave AX as it was, and a DOS program takes the
  // unchanged value as a no: 0x1600 comes back as 0x1600.
  const Case cases[] = {
      {0x21, 0x3000, 0x1606},  // DOS 6.22: AL major, AH minor
      {0x21, 0xE4AA, 0xE400},  // no DoubleDOS
      {0x21, 0x2B01, 0x2BFF},  // no DESQview
      {0x2F, 0x4680, 0x4680},  // no Windows in standard mode
      {0x2F, 0x1600, 0x1600},  // no Windows in enhanced mode
      {0x2F, 0x1680, 0x1600},  // the release call is answered
      {0x28, 0x0000, 0x0000}, {0x15, 0x1000, 0x1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.number) + " " +
                 ::testing::PrintToString(c.ax));
    // Fresh registers, so that no answer carries over into the next case.
    Registers regs;
    regs.ax = c.ax;
    dos.Interrupt(c.number, regs);
    EXPECT_EQ(regs.ax, c.answer);
  }
}

}  // namespace
}  // namespace veltar::dos
