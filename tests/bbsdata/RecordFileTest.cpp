#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bbsdata/FreeList.h"
#include "bbsdata/RecordFile.h"
#include "dos/ErrorText.h"
#include "dos/Halt.h"
#include "dos/LinuxDos.h"
#include "dos/Multitasker.h"
#include "simdos/RecordingDos.h"
#include "simdos/SimDos.h"
#include "support/ExpectHalt.h"
#include "support/TempDir.h"

namespace veltar::bbsdata {
namespace {

using Image = std::vector<std::uint8_t>;

// The messages repeat this path as it stands, so the expected lines spell it out.
constexpr const char* kUserPath = "C:\\BBS\\USER.SL2";
constexpr std::uint8_t kReleaseInt = 0x28;  // every release under plain DOS

// A record file image: header bytes 0 and 1 are foreign (A5 5A), the owner's
// block between header and data is C3, record r is filled with 0x10 + r.
struct FileShape {
  std::uint16_t recordSize = 32;
  // The header takes 12 bytes, so a start of 24 leaves an owner's block of 12 bytes that the layer
  // has to keep as it is.
  std::int32_t dataStart = 24;
  std::int32_t records = 10;
  // The first free record; 0 is an empty list.
  std::int32_t freeHead = 0;
};

Image MakeImage(const FileShape& shape) {
  // Everything starts as C3 and the header and the records are written over it, so the owner's
  // block is what keeps that value.
  Image image(static_cast<std::size_t>(shape.dataStart) +
                  static_cast<std::size_t>(shape.records) * shape.recordSize,
              0xC3);
  image[0] = 0xA5;
  image[1] = 0x5A;
  PutU16(image, 2, shape.recordSize);
  PutI32(image, 4, shape.dataStart);
  PutI32(image, 8, shape.freeHead);
  // Each record shows its number in its bytes, record 3 as 0x13 and record 10 as 0x1A. None of
  // these is FF, so a filled record does not pass for a free one.
  for (std::int32_t r = 1; r <= shape.records; ++r) {
    std::size_t at = static_cast<std::size_t>(shape.dataStart) +
                     static_cast<std::size_t>(r - 1) * shape.recordSize;
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(at),
                shape.recordSize, static_cast<std::uint8_t>(0x10 + r));
  }
  return image;
}

// Record numbers start at 1: with the default shape record 1 is at 24 and record 3 at 88. The
// position of record n + 1 is also the end of record n, and callers use it as a file size.
std::size_t At(const FileShape& shape, std::int32_t record) {
  return static_cast<std::size_t>(shape.dataStart) +
         static_cast<std::size_t>(record - 1) * shape.recordSize;
}

// Writes the six bytes of a free marker: FF, 0 and the 32-bit link. The rest of the record keeps
// what it held, as it does in a file when a record is freed.
void MarkFree(Image& image, const FileShape& shape, std::int32_t record,
              std::int32_t next) {
  image[At(shape, record)] = 0xFF;
  image[At(shape, record) + 1] = 0;
  PutI32(image, At(shape, record) + 2, next);
}

// The 16 records growth appends behind `records`, the last pointing at
// `lastNext`.
void AppendGrowth(Image& image, const FileShape& shape, std::int32_t records,
                  std::int32_t lastNext) {
  // The start of the record after the last new one is the new size. With 10 records that is record
  // 27 at byte 856, so the image ends with record 26.
  image.resize(At(shape, records + 16 + 1), 0);
  for (std::int32_t i = 1; i <= 16; ++i) {
    std::int32_t r = records + i;
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(At(shape, r)),
                shape.recordSize, 0);
    // Records 11 to 25 each point to the next one, and record 26 to `lastNext`: 0 for the end, or
    // the former head of the list.
    MarkFree(image, shape, r, i < 16 ? r + 1 : lastNext);
  }
}

// Record layer over SimDos. Waits use the BIOS tick count and every release
// moves the clock past a whole wait, so one wait is one release.
class SimRecords : public ::testing::Test {
 protected:
  SimRecords() { Restart(); }

  // Gives the test a new multitasker and a new layer under the given version. The simulated DOS
  // stays the same, so its files and its call counts go on.
  void Restart(dos::DosVersion version = {6, 22}) {
    dos.SetVersion(version);
    // Twenty BIOS ticks of 54925 microseconds, about 1.1 seconds for each release.
    dos.SetReleaseStepMicros(20 * 54925);
    multitasker = std::make_unique<dos::Multitasker>(dos);
    multitasker->SetDelayMethod(2);
    records = std::make_unique<RecordLayer>(dos, *multitasker);
  }

  // Puts the image in place, replacing an earlier one, and opens it. The open is checked with
  // EXPECT, since a function that returns a value cannot use ASSERT.
  RecordFile Open(const FileShape& shape, RecordLimits limits = {}) {
    dos.PutFile(kUserPath, MakeImage(shape));
    RecordFile file;
    file.file.SetName(kUserPath);
    EXPECT_TRUE(records->OpenRecordFile(file, limits));
    return file;
  }

  // Counts releases since the interrupts were last cleared. It equals the number of waits because
  // one release moves the clock past a whole wait.
  int Waits() const { return dos.CountInterrupts(kReleaseInt); }

  // Runs f, expecting a halt with the code; returns the console.
  template <typename F>
  std::string ExpectHalt(int code, F f) {
    return testing::ExpectHalt(dos, code, f);
  }

  // Declared before the multitasker and the layer, so that it outlives both at the end of a test.
  dos::SimDos dos;
  std::unique_ptr<dos::Multitasker> multitasker;
  std::unique_ptr<RecordLayer> records;
};

// The host's line names neither the file nor what the system said (ENOLCK
// from a network file system without a lock manager): standard error does.
TEST_F(SimRecords, FatalLockCodesPrintTheirLinesAndHalt) {
  struct Case {
    dos::DosError code;
    const char* line;
    const char* reason;
    const char* said;
  };
  for (const Case& c : {
           Case{1, "Share not detected.  Load SHARE.EXE or equivalent.",
                "not supported", "invalid function: not supported"},
           Case{6, "Invalid file handle", "", "invalid handle"},
           Case{36, "SHARE buffer overflow", "no locks available",
                "sharing buffer overflow: no locks available"},
       }) {
    SCOPED_TRACE(c.code);
    RecordFile file = Open({});
    records->SetMultinode(true);
    dos.RefuseLocks(c.code, 1, c.reason);
    int before = dos.lockCalls();
    EXPECT_EQ(ExpectHalt(2, [&] { (void)records->LockRecordFile(file); }),
              std::string("\n") + c.line + "\n");
    EXPECT_EQ(
        dos.diagnostics(),
        std::string("veltar: C:\\BBS\\USER.SL2: the header lock failed: ") +
            c.said + " (C:\\BBS\\USER.SL2)\n");
    EXPECT_EQ(dos.lockCalls() - before, 1);  // no retry
    records->SetMultinode(false);
    records->CloseRecordFile(file);
  }
}

TEST_F(SimRecords, MultinodeNeedsDos33) {
  struct Case {
    dos::DosVersion version;
    bool halts;
  };
  // The minor version counts in hundredths, so 3.3 is {3, 30}: 3.20 is too old, and 3.30 is the
  // lowest one accepted.
  for (const Case& c : {Case{{3, 20}, true}, Case{{2, 11}, true},
                        Case{{3, 30}, false}, Case{{4, 0}, false}}) {
    SCOPED_TRACE(std::to_string(c.version.major) + "." +
                 std::to_string(c.version.minor));
    Restart(c.version);
    RecordFile file = Open({});
    records->SetMultinode(true);
    int before = dos.lockCalls();
    if (c.halts) {
      EXPECT_EQ(ExpectHalt(2, [&] { (void)records->LockRecordFile(file); }),
                "DOS 3.3 or higher is required for running multinode "
                "systems.\n");
      // The version is looked at before DOS is asked for a lock.
      EXPECT_EQ(dos.lockCalls(), before);
    } else {
      EXPECT_TRUE(records->LockRecordFile(file));
      EXPECT_EQ(dos.lockCalls(), before + 1);
      records->UnlockRecordFile(file);
    }
    records->SetMultinode(false);
    records->CloseRecordFile(file);
  }
}

TEST_F(SimRecords, SingleNodeTakesNoDosLockOnAnyVersion) {
  for (dos::DosVersion version : {dos::DosVersion{2, 0}, {3, 20}, {6, 22}}) {
    Restart(version);
    RecordFile file = Open({.records = 10, .freeHead = 0});
    // On a single node a lock is just a count in the file: two calls give a depth of 2, and DOS
    // hears of neither.
    EXPECT_TRUE(records->LockRecordFile(file));
    EXPECT_TRUE(records->LockRecordFile(file));
    EXPECT_EQ(file.lockDepth, 2);
    // The list is empty, so the file of 10 records grows and the first new one is handed out.
    EXPECT_EQ(AllocateRecord(*records, file), 11);
    records->UnlockRecordFile(file);
    records->UnlockRecordFile(file);
    EXPECT_EQ(file.lockDepth, 0);
    records->CloseRecordFile(file);
    // The counts run over all the versions tried, because Restart keeps the same simulated DOS.
    EXPECT_EQ(dos.lockCalls(), 0);
    EXPECT_EQ(dos.unlockCalls(), 0);
  }
}

TEST_F(SimRecords, LockGivesUpAfter46Attempts) {
  struct Case {
    int refusals;
    bool locked;
    int attempts;
  };
  for (const Case& c : {Case{45, true, 46}, Case{-1, false, 46}}) {
    SCOPED_TRACE(c.refusals);
    RecordFile file = Open({});
    records->SetMultinode(true);
    dos.ClearConsole();
    dos.ClearInterrupts();
    dos.RefuseLocks(dos::kLockViolation, c.refusals);
    int before = dos.lockCalls();
    EXPECT_EQ(records->LockRecordFile(file).ok(), c.locked);
    EXPECT_EQ(dos.lockCalls() - before, c.attempts);
    EXPECT_EQ(Waits(), c.locked ? 45 : 46);
    EXPECT_EQ(file.lockDepth, c.locked ? 1 : 0);
    EXPECT_EQ(dos.console(),
              c.locked ? "" : "LOCK Error 33 on file C:\\BBS\\USER.SL2\n");
    // Held by another program is all the line means; nothing more is said.
    EXPECT_EQ(dos.diagnostics(), "");
    dos.RefuseLocks(0, 0);
    records->CloseRecordFile(file);
    records->SetMultinode(false);
  }
}

// A lock refused for good by anything but another program's hold: the line,
// and the file with the system's reason beside it.
TEST_F(SimRecords, LockRefusedForAnotherReasonIsNamed) {
  RecordFile file = Open({});
  records->SetMultinode(true);
  dos.ClearConsole();
  dos.RefuseLocks(dos::kAccessDenied, -1, "operation not permitted");
  EXPECT_FALSE(records->LockRecordFile(file));
  EXPECT_EQ(dos.console(), "LOCK Error 5 on file C:\\BBS\\USER.SL2\n");
  EXPECT_EQ(dos.diagnostics(),
            "veltar: C:\\BBS\\USER.SL2: the header lock failed: access denied: "
            "operation not permitted (C:\\BBS\\USER.SL2)\n");
  // What the caller is handed: the file, the DOS error and the reason.
  const dos::Status again = records->LockRecordFile(file);
  EXPECT_EQ(again.code(), dos::kAccessDenied);
  EXPECT_EQ(again.Line(),
            "C:\\BBS\\USER.SL2: access denied: operation not permitted");
  dos.RefuseLocks(0, 0);
  records->SetMultinode(false);
  records->CloseRecordFile(file);
}

// A second stop request ends the wait for a lock: refused for good at the
// attempt it came after, with the refusal's line. One request lets the wait
// go on.
TEST_F(SimRecords, SecondStopRequestEndsALockWait) {
  struct Case {
    int requests;
    bool locked;
    int attempts;
  };
  for (const Case& c : {Case{1, true, 11}, Case{2, false, 10}}) {
    SCOPED_TRACE(c.requests);
    dos::SimDos stopping;
    stopping.SetReleaseStepMicros(20 * 54925);
    dos::Multitasker waits(stopping);
    waits.SetDelayMethod(2);
    RecordLayer layer(stopping, waits);
    stopping.PutFile(kUserPath, MakeImage({}));
    RecordFile file;
    file.file.SetName(kUserPath);
    ASSERT_TRUE(layer.OpenRecordFile(file, {}));
    layer.SetMultinode(true);
    stopping.RefuseLocks(dos::kLockViolation, 10);
    // The requests come in the tenth wait.
    int releases = 0;
    stopping.SetInterruptHandler([&](std::uint8_t number, dos::Registers&) {
      if (number == kReleaseInt && ++releases == 10) {
        for (int i = 0; i < c.requests; ++i) stopping.RequestStop("SIGTERM");
      }
      return false;
    });
    const int before = stopping.lockCalls();
    EXPECT_EQ(layer.LockRecordFile(file).ok(), c.locked);
    EXPECT_EQ(stopping.lockCalls() - before, c.attempts);
    EXPECT_EQ(stopping.console(),
              c.locked ? "" : "LOCK Error 33 on file C:\\BBS\\USER.SL2\n");
    layer.CloseRecordFile(file);
  }
}

// The guard lets the lock go however its scope ends, a halt included; a
// nested one leaves it to the outer. One refused, or not asked to take it,
// holds nothing and releases nothing.
TEST_F(SimRecords, HeaderLockGoesWithItsScope) {
  RecordFile file = Open({});
  records->SetMultinode(true);
  // The first round leaves the block in the usual way, the second by the exception that a halt
  // throws.
  for (bool halts : {false, true}) {
    SCOPED_TRACE(halts);
    try {
      const HeaderLock outer(*records, file);
      // The guard converts to true when it holds the lock, and callers have to ask before they
      // touch the header.
      ASSERT_TRUE(outer);
      {
        const HeaderLock inner(*records, file);
        EXPECT_TRUE(inner);
        EXPECT_EQ(file.lockDepth, 2);
      }
      // The inner guard has taken the depth from 2 back to 1. The one DOS lock is still there and
      // belongs to the outer guard.
      EXPECT_EQ(file.lockDepth, 1);
      EXPECT_EQ(dos.HeldLockCount(kUserPath), 1);
      // Halt throws a Stop, so the outer guard is destroyed while the stack unwinds, before the
      // handler below runs.
      if (halts) dos::Halt(kFileHaltExit);
    } catch (const dos::Stop& stop) {
      // A halt carries no run error. One here would mean that something else had stopped the run.
      EXPECT_FALSE(stop.runError) << "a run-error stop, not the halt";
    }
    EXPECT_EQ(file.lockDepth, 0);
    EXPECT_EQ(dos.HeldLockCount(kUserPath), 0);
  }

  const int unlocks = dos.unlockCalls();
  int locks = dos.lockCalls();
  {
    // With false as the third argument the guard does not ask for the lock. It converts to false,
    // just as a refused one does.
    const HeaderLock untaken(*records, file, false);
    EXPECT_FALSE(untaken);
  }
  EXPECT_EQ(dos.lockCalls(), locks);
  dos.RefuseLocks(dos::kLockViolation, -1);
  {
    const HeaderLock refused(*records, file);
    EXPECT_FALSE(refused);
    EXPECT_EQ(file.lockDepth, 0);
  }
  // The refused guard did try, while the one above made no lock call. Neither of them may unlock
  // what it does not hold.
  EXPECT_GT(dos.lockCalls(), locks);
  EXPECT_EQ(dos.unlockCalls(), unlocks);
}

// On a multinode system a header transfer needs the file's lock: without it
// the run stops before the header is read or written. Held, or on a single
// node (which takes no lock), the transfer goes through.
TEST_F(SimRecords, HeaderTransferWithoutTheLockStops) {
  struct Case {
    bool multinode;
    bool locked;
    bool write;
    bool stops;
  };
  for (const Case& c :
       {Case{true, false, false, true}, Case{true, false, true, true},
        Case{true, true, false, false}, Case{true, true, true, false},
        Case{false, false, false, false}, Case{false, false, true, false}}) {
    SCOPED_TRACE(::testing::Message()
                 << "multinode " << c.multinode << " locked " << c.locked
                 << " write " << c.write);
    // The file has 3 as its free head and the copy in memory is set to 7 below. A read that goes
    // through makes both 3, a write makes both 7, and a stop leaves them apart.
    RecordFile file = Open({.freeHead = 3});
    records->SetMultinode(c.multinode);
    if (c.locked) {
      ASSERT_TRUE(records->LockRecordFile(file));
    }
    file.header.setFreeHead(7);
    // The diagnostics add up over the cases, so this marks where the present one begins.
    const std::size_t said = dos.diagnostics().size();
    bool stopped = false;
    try {
      if (c.write) {
        records->WriteHeader(file);
      } else {
        records->ReadHeader(file);
      }
    } catch (const dos::Stop& stop) {
      stopped = true;
      ASSERT_TRUE(stop.runError) << "a halt, not a run-error stop";
      // The stop has to be a run error with this number and not a halt with an exit code.
      EXPECT_EQ(stop.runError->number, dos::kUnhandledException);
    }
    EXPECT_EQ(stopped, c.stops);
    const std::string line = dos.diagnostics().substr(said);
    const std::int32_t onDisk = GetI32(dos.FileBytes(kUserPath), 8);
    if (c.stops) {
      EXPECT_EQ(line,
                std::string("veltar: The header of C:\\BBS\\USER.SL2 was ") +
                    (c.write ? "written" : "read") + " without its lock\n");
      EXPECT_EQ(file.header.freeHead(), 7);  // not re-read
      EXPECT_EQ(onDisk, 3);                  // not written
    } else {
      EXPECT_EQ(line, "");
      EXPECT_EQ(file.header.freeHead(), c.write ? 7 : 3);
      EXPECT_EQ(onDisk, c.write ? 7 : 3);
    }
    if (c.locked) records->UnlockRecordFile(file);
  }
}

TEST_F(SimRecords, TransfersRetryLockedBytes121Times) {
  struct Case {
    bool write;
    dos::DosError code;
    int failures;
    const char* console;
    int attempts;
    int waits;
  };
  // With 120 failures attempt 121 succeeds after 120 waits. When the failures do not end, 121
  // attempts fail and a wait follows each, the last included. Codes 5 and 33 are tried again; 30
  // ends the transfer at its first attempt with no wait.
  for (const Case& c : {
           Case{false, 33, -1, "READ Error 33 on file C:\\BBS\\USER.SL2\n", 121,
                121},
           Case{false, 5, 120, "", 121, 120},
           Case{true, 5, -1, "WRITE Error 5 on file C:\\BBS\\USER.SL2\n", 121,
                121},
           Case{true, 33, 3, "", 4, 3},
           Case{false, 30, 1, "READ Error 30 on file C:\\BBS\\USER.SL2\n", 1,
                0},
       }) {
    SCOPED_TRACE(std::string(c.write ? "write " : "read ") +
                 std::to_string(c.code) + " x" + std::to_string(c.failures));
    RecordFile file = Open({});
    dos.ClearInterrupts();
    dos.ClearConsole();
    // Goes to bytes 30 to 33, inside record 1, which covers 24 to 55 and is filled with 0x11.
    std::uint8_t buffer[4] = {1, 2, 3, 4};
    int before = c.write ? dos.writeCalls() : dos.readCalls();
    auto transfer = [&] {
      if (c.write) {
        records->WriteAt(file.file, buffer, 30, 4);
      } else {
        records->ReadAt(file.file, buffer, 30, 4);
      }
    };
    // Armed after the open, whose own header read would otherwise use up the failures.
    if (c.write) {
      dos.FailWrites(c.code, c.failures);
    } else {
      dos.FailReads(c.code, c.failures);
    }
    // An empty line in the table stands for a transfer that succeeds in the end, so the halt is
    // expected just for the others.
    if (*c.console != '\0') {
      EXPECT_EQ(ExpectHalt(2, transfer), c.console);
    } else {
      transfer();
      EXPECT_EQ(dos.console(), "");
      Image bytes = dos.FileBytes(kUserPath);
      if (c.write) {
        EXPECT_EQ(bytes[30], 1);
        EXPECT_EQ(bytes[33], 4);
      } else {
        EXPECT_EQ(buffer[0], bytes[30]);
      }
    }
    int after = c.write ? dos.writeCalls() : dos.readCalls();
    EXPECT_EQ(after - before, c.attempts);
    EXPECT_EQ(Waits(), c.waits);
    // Endless failures must be switched off before the next case opens its file.
    dos.FailReads(0, 0);
    dos.FailWrites(0, 0);
    records->CloseRecordFile(file);
  }
}

// Where region locks are mandatory (DOS file sharing, Windows), a node that
// holds bytes refuses this program's reads and writes of them with 33 until
// it lets go: the transfer waits, then goes through with nothing said. So
// does the check's read that gives its failure back.
TEST_F(SimRecords, TransfersWaitForBytesANodeHolds) {
  enum class Kind { Read, Write, TryRead };
  for (Kind kind : {Kind::Read, Kind::Write, Kind::TryRead}) {
    const bool write = kind == Kind::Write;
    SCOPED_TRACE(static_cast<int>(kind));
    RecordFile file = Open({});
    dos.ClearInterrupts();
    dos.ClearConsole();
    // The transfers below use bytes 30 to 33, which lie within the held range of 24 to 55.
    dos.HoldExternalLock(kUserPath, 24, 32);  // record 1
    int releases = 0;
    dos.SetInterruptHandler([&](std::uint8_t number, dos::Registers&) {
      // The node lets go in the fifth wait. Five attempts are refused and the sixth goes through,
      // which gives 5 waits and 6 calls.
      if (number == kReleaseInt && ++releases == 5) {
        dos.ReleaseExternalLock(kUserPath);
      }
      return false;
    });
    std::uint8_t buffer[4] = {1, 2, 3, 4};
    int before = write ? dos.writeCalls() : dos.readCalls();
    if (write) {
      records->WriteAt(file.file, buffer, 30, 4);
    } else if (kind == Kind::Read) {
      records->ReadAt(file.file, buffer, 30, 4);
    } else {
      std::uint32_t got = 0;
      // TryReadAt returns the DOS code and sets the number of bytes read, where ReadAt would halt.
      EXPECT_EQ(records->TryReadAt(file.file, buffer, 30, 4, &got), dos::kOk);
      EXPECT_EQ(got, 4u);
    }
    EXPECT_EQ(dos.console(), "");
    EXPECT_EQ(Waits(), 5);
    EXPECT_EQ((write ? dos.writeCalls() : dos.readCalls()) - before, 6);
    Image bytes = dos.FileBytes(kUserPath);
    EXPECT_EQ(bytes[30], write ? 1 : 0x11);
    EXPECT_EQ(buffer[0], bytes[30]);
    // The handler refers to `releases`, which is gone once this round ends, so it must not stay in
    // place.
    dos.SetInterruptHandler(nullptr);
    records->CloseRecordFile(file);
  }
}

// The check's read ends nothing: a node that never lets go gives 33 back
// after the run's waits, and a short file reads short.
TEST_F(SimRecords, TryReadGivesFailuresBack) {
  RecordFile file = Open({});
  const std::uint32_t size =
      static_cast<std::uint32_t>(dos.FileBytes(kUserPath).size());
  dos.ClearInterrupts();
  dos.HoldExternalLock(kUserPath, 0, 12);
  std::uint8_t buffer[12] = {};
  // Starts at a value no read here can give, so the 0 expected after the failure shows that the
  // call set it.
  std::uint32_t got = 99;
  const int before = dos.readCalls();
  EXPECT_EQ(records->TryReadAt(file.file, buffer, 0, 12, &got),
            dos::kLockViolation);
  EXPECT_EQ(got, 0u);
  EXPECT_GT(Waits(), 10);
  // A wait lies between two reads and none follows the last, so there is one more read than waits.
  EXPECT_EQ(dos.readCalls() - before, Waits() + 1);
  EXPECT_EQ(dos.console(), "");
  dos.ReleaseExternalLock(kUserPath);
  // Twelve bytes are asked for and four are left before the end. The short read counts as a
  // success, and the caller has to look at `got`.
  EXPECT_EQ(records->TryReadAt(file.file, buffer, size - 4, 12, &got),
            dos::kOk);
  EXPECT_EQ(got, 4u);
}

TEST_F(SimRecords, ShortWriteIsReportedAtOnce) {
  RecordFile file = Open({});
  dos.ShortWrites(1, "quota exceeded");
  int before = dos.writeCalls();
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(ExpectHalt(2, [&] { records->WriteAt(file.file, buffer, 0, 8); }),
            "WRITE Error 101 on file C:\\BBS\\USER.SL2\n");
  EXPECT_EQ(dos.writeCalls() - before, 1);
  // Beside the host's line: the file, and why the disk took fewer bytes.
  EXPECT_EQ(dos.diagnostics(),
            "veltar: C:\\BBS\\USER.SL2: the write failed: disk full (fewer "
            "bytes written than asked): quota exceeded (C:\\BBS\\USER.SL2)\n");
}

// What was written may not be on the disk when its flush, or the close of
// its file, fails: either is the failed write it stands for, on every DOS.
// A file only read has nothing to lose at its close.
TEST_F(SimRecords, FailedFlushOrCloseOfAWrittenFileIsAFailedWrite) {
  const std::string line = "WRITE Error 29 on file C:\\BBS\\USER.SL2\n";
  auto said = [](const std::string& step) {
    return "veltar: C:\\BBS\\USER.SL2: the " + step +
           " failed: write fault: I/O error (C:\\BBS\\USER.SL2)\n";
  };
  std::uint8_t buffer[4] = {1, 2, 3, 4};
  for (dos::DosVersion version : {dos::DosVersion{6, 22}, {3, 20}}) {
    SCOPED_TRACE(version.major);
    Restart(version);
    RecordFile file = Open({});
    records->WriteAt(file.file, buffer, 30, 4);
    // 3.3 and later commit; older DOS closes a duplicate of the handle.
    if (version.major > 3) {
      dos.FailCommits(dos::kWriteFault, 1, "I/O error");
    } else {
      dos.FailCloses("USER.SL2", dos::kWriteFault, 1, "I/O error");
    }
    EXPECT_EQ(ExpectHalt(2, [&] { records->CommitFile(file); }), line);
    EXPECT_EQ(dos.diagnostics(), said("flush to the disk"));
    records->CommitFile(file);  // a sound disk says nothing

    dos.FailCloses("USER.SL2", dos::kWriteFault, 1, "I/O error");
    EXPECT_EQ(ExpectHalt(2, [&] { records->CloseRecordFile(file); }), line);
    EXPECT_EQ(dos.diagnostics(), said("close"));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(dos.openHandleCount(), 0u);
  }

  RecordFile read = Open({});
  records->ReadAt(read.file, buffer, 30, 4);
  dos.ClearConsole();
  dos.FailCloses("USER.SL2", dos::kWriteFault, 1, "I/O error");
  records->CloseRecordFile(read);
  EXPECT_EQ(dos.console(), "");
  EXPECT_EQ(dos.diagnostics(), "");
}

// A file a stop leaves open is closed as the stop unwinds; a close that
// fails then is named, and the stop in flight stands.
TEST_F(SimRecords, CloseFailingAsAStopUnwindsLeavesTheStop) {
  std::uint8_t buffer[4] = {1, 2, 3, 4};
  dos.ClearConsole();
  try {
    RecordFile file = Open({});
    records->WriteAt(file.file, buffer, 30, 4);
    dos.FailCloses("USER.SL2", dos::kWriteFault, 1, "I/O error");
    dos.FailWrites(dos::kWriteFault, 1, "disk full");
    records->WriteAt(file.file, buffer, 40, 4);
    ADD_FAILURE() << "no halt";
  } catch (const dos::Stop& stop) {
    EXPECT_EQ(stop.exitCode, 2);
  }
  EXPECT_EQ(dos.console(), "WRITE Error 29 on file C:\\BBS\\USER.SL2\n");
  EXPECT_EQ(
      dos.diagnostics(),
      "veltar: C:\\BBS\\USER.SL2: the write failed: write fault: disk "
      "full (C:\\BBS\\USER.SL2)\n"
      "veltar: C:\\BBS\\USER.SL2: closing it after the stop above failed: "
      "write fault: I/O error (C:\\BBS\\USER.SL2)\n");
  EXPECT_EQ(dos.openHandleCount(), 0u);
}

TEST_F(SimRecords, ShortFirstReadRefreshesOnce) {
  // Two records end the file at 24 + 2 * 32 = 88.
  RecordFile file = Open({.records = 2});
  std::uint8_t buffer[8] = {};

  // Short once: the refresh (a second open) follows and the retry succeeds.
  dos.ShortReads(1);
  int opens = dos.openCalls(), reads = dos.readCalls();
  records->ReadAt(file.file, buffer, 24, 8);
  EXPECT_EQ(buffer[7], 0x11);
  EXPECT_EQ(dos.openCalls() - opens, 1);
  EXPECT_EQ(dos.readCalls() - reads, 2);

  // Beyond the end: short twice, then the READ line with 100.
  opens = dos.openCalls();
  reads = dos.readCalls();
  // Bytes 84 to 91 cross the end at 88, so the read is short even after the refresh. Error 100 is
  // told after that one more try, without further ones.
  EXPECT_EQ(ExpectHalt(2, [&] { records->ReadAt(file.file, buffer, 84, 8); }),
            "READ Error 100 on file C:\\BBS\\USER.SL2\n");
  EXPECT_EQ(dos.openCalls() - opens, 1);
  EXPECT_EQ(dos.readCalls() - reads, 2);
  EXPECT_EQ(dos.openHandleCount(), 1u);  // the refresh closed its file
}

TEST_F(SimRecords, FailedSizeQueryIsTheRunErrorStop) {
  RecordFile file = Open({});
  // Fails one size query with code 6, which has to come out as the number of the run error.
  dos.FailFileSize(dos::kInvalidHandle, 1);
  try {
    (void)records->RecordCount(file);
    // If nothing is thrown, the handler with its checks is skipped and the test would pass without
    // this line.
    ADD_FAILURE() << "no stop";
  } catch (const dos::Stop& stop) {
    ASSERT_TRUE(stop.runError) << "a halt, not a run-error stop";
    EXPECT_EQ(stop.runError->number, 6);
  }
}

// A preview's layer opens read-only and never locks; a write is a fault
// that stops the run before it reaches the file.
TEST_F(SimRecords, ReadOnlyLayerNeitherLocksNorWrites) {
  // Set before the open, which picks the mode for the file's handle from it.
  records->SetReadOnly(true);
  records->SetMultinode(true);
  RecordFile file = Open({.recordSize = 32, .records = 3});
  const auto before = dos.FileBytes(kUserPath);
  // Succeeds without a DOS lock, although the layer is multinode: being read-only comes first
  // here.
  ASSERT_TRUE(records->LockRecordFile(file));
  std::vector<std::uint8_t> buffer(32);
  records->ReadRecord(file, 2, buffer);
  records->UnlockRecordFile(file);
  EXPECT_EQ(dos.lockCalls(), 0);
  dos.ClearConsole();
  try {
    records->WriteRecord(file, 2, buffer);
    ADD_FAILURE() << "no stop";
  } catch (const dos::Stop& stop) {
    ASSERT_TRUE(stop.runError) << "a halt, not a run-error stop";
    EXPECT_EQ(stop.runError->number, dos::kUnhandledException);
  }
  EXPECT_EQ(dos.console(), "");
  EXPECT_EQ(
      dos.diagnostics(),
      std::string("veltar: A preview may not write to ") + kUserPath + "\n");
  EXPECT_EQ(dos.FileBytes(kUserPath), before);
  // Opened read-only: the DOS itself would refuse a write.
  std::uint32_t written = 0;
  // Goes past the layer with its own handle, to see in which mode the file was opened.
  EXPECT_NE(dos.Write(file.file.handle, 0, buffer.data(), 1, &written),
            dos::kOk);
}

// A reader's layer (veltar-bbs) opens read-only like a preview's but takes
// the header lock a node takes, as a shared one: it waits while a node holds
// the header, keeps a node's exclusive lock out while it holds it, lets
// other readers in, and never writes.
TEST_F(SimRecords, ReaderLayerTakesSharedLocksAndNeverWrites) {
  records->SetReadShared(true);
  records->SetMultinode(true);
  // Shared reading includes read-only, so code that asks for the latter need not know of both.
  EXPECT_TRUE(records->readOnly());
  RecordFile file = Open({.recordSize = 32, .records = 3});
  const auto before = dos.FileBytes(kUserPath);

  // Holds the 12 header bytes as a node would. The lock is asked for more than once and then given
  // up.
  dos.HoldExternalLock(kUserPath, 0, 12);
  const int locks = dos.lockCalls();
  const int waits = Waits();
  EXPECT_FALSE(records->LockRecordFile(file));
  EXPECT_GT(dos.lockCalls() - locks, 1);  // it waited and tried again
  EXPECT_GT(Waits(), waits);
  dos.ReleaseExternalLock(kUserPath);

  ASSERT_TRUE(records->LockRecordFile(file));
  EXPECT_EQ(dos.HeldLockCount(kUserPath), 1);
  dos::Handle node = dos::kNoHandle;
  dos::Handle reader = dos::kNoHandle;
  // Two more handles on the same file: one as a node opens it, the other as a second reader does.
  ASSERT_EQ(dos.Open(kUserPath, dos::OpenMode::ReadWriteDenyNone, &node),
            dos::kOk);
  ASSERT_EQ(dos.Open(kUserPath, dos::OpenMode::ReadOnly, &reader), dos::kOk);
  // The node's handle can write and so asks for an exclusive lock, which the layer's shared one
  // keeps out. The read-only handle asks for a shared one, and the two go together.
  EXPECT_EQ(dos.LockRegion(node, 0, 12), dos::kLockViolation);
  EXPECT_EQ(dos.LockRegion(reader, 0, 12), dos::kOk);
  // Has to go before the node tries again below, or this lock would keep it out in place of the
  // layer's.
  EXPECT_EQ(dos.UnlockRegion(reader, 0, 12), dos::kOk);
  std::vector<std::uint8_t> buffer(32);
  records->ReadRecord(file, 2, buffer);
  records->UnlockRecordFile(file);
  EXPECT_EQ(dos.HeldLockCount(kUserPath), 0);
  // Granted now, so the refusal above was due to the lock the layer held.
  EXPECT_EQ(dos.LockRegion(node, 0, 12), dos::kOk);
  EXPECT_EQ(dos.UnlockRegion(node, 0, 12), dos::kOk);
  dos.Close(node);
  dos.Close(reader);

  dos.ClearConsole();
  try {
    records->WriteRecord(file, 2, buffer);
    ADD_FAILURE() << "no stop";
  } catch (const dos::Stop& stop) {
    ASSERT_TRUE(stop.runError) << "a halt, not a run-error stop";
    EXPECT_EQ(stop.runError->number, dos::kUnhandledException);
  }
  EXPECT_EQ(
      dos.diagnostics(),
      std::string("veltar: A reader may not write to ") + kUserPath + "\n");
  EXPECT_EQ(dos.FileBytes(kUserPath), before);
  std::uint32_t written = 0;
  EXPECT_NE(dos.Write(file.file.handle, 0, buffer.data(), 1, &written),
            dos::kOk);
}

TEST_F(SimRecords, LocksNestPerFile) {
  RecordFile file = Open({});
  records->SetMultinode(true);
  ASSERT_TRUE(records->LockRecordFile(file));
  ASSERT_TRUE(records->LockRecordFile(file));
  records->UnlockRecordFile(file);
  // Two calls took one DOS lock, and the first unlock just lowers the count. The second gives the
  // bytes back.
  EXPECT_EQ(dos.HeldLockCount(kUserPath), 1);
  records->UnlockRecordFile(file);
  EXPECT_EQ(dos.HeldLockCount(kUserPath), 0);
  int unlocks = dos.unlockCalls();
  records->UnlockRecordFile(file);  // at depth 0: nothing
  EXPECT_EQ(dos.unlockCalls(), unlocks);
  EXPECT_EQ(file.lockDepth, 0);

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(records->LockRecordFile(file));
  int locks = dos.lockCalls();
  // Closing at depth 3 gives the lock back with one DOS call, whatever the count, and leaves no
  // handle open.
  records->CloseRecordFile(file);
  EXPECT_EQ(dos.lockCalls(), locks);
  EXPECT_EQ(dos.unlockCalls(), unlocks + 1);
  EXPECT_EQ(dos.HeldLockCount(kUserPath), 0);
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(dos.openHandleCount(), 0u);
}

TEST_F(SimRecords, BadRecordNumbersNeverReachDos) {
  RecordFile file = Open({.recordSize = 1000, .records = 3});
  Image before = dos.FileBytes(kUserPath);
  std::vector<std::uint8_t> buffer(1000, 0x99);
  // The last number is refused although its record starts within 32 bits, at 4294967 * 1000 + 24 =
  // 4294967024. Its 1000 bytes would run past 4294967295, and the whole record has to fit.
  for (std::int32_t record :
       {0, -1, std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max(), 4294968}) {
    SCOPED_TRACE(record);
    int reads = dos.readCalls(), writes = dos.writeCalls();
    EXPECT_EQ(ExpectHalt(2, [&] { records->ReadRecord(file, record, buffer); }),
              "READ Error 25 on file C:\\BBS\\USER.SL2\n");
    EXPECT_EQ(
        ExpectHalt(2, [&] { records->WriteRecord(file, record, buffer); }),
        "WRITE Error 25 on file C:\\BBS\\USER.SL2\n");
    // The number is turned down before any transfer, so no wrong position can reach the file.
    EXPECT_EQ(dos.readCalls(), reads);
    EXPECT_EQ(dos.writeCalls(), writes);
  }
  EXPECT_EQ(dos.FileBytes(kUserPath), before);
  // The last record that fits 32 bits is still a position.
  std::uint32_t position = 0;
  EXPECT_TRUE(records->RecordPosition(file, 4294967, &position));
  EXPECT_EQ(position, 4294966u * 1000u + 24u);
}

TEST_F(SimRecords, DamagedHeaderFailsTheOpen) {
  struct Case {
    std::uint16_t recordSize;
    std::int32_t dataStart;
    const char* what;
  };
  const RecordLimits limits{40, 200, 24};
  for (const Case& c :
       {Case{0, 24, "record size 0"}, Case{39, 24, "record size 39"},
        Case{201, 24, "record size 201"}, Case{100, 23, "data start 23"},
        Case{100, -5, "data start -5"}}) {
    SCOPED_TRACE(c.what);
    // An earlier open leaves its sizes behind; a failed one must not use them.
    RecordFile file = Open({.recordSize = 100, .dataStart = 24}, limits);
    records->CloseRecordFile(file);
    Image image = MakeImage({.recordSize = 100, .dataStart = 24});
    PutU16(image, 2, c.recordSize);
    PutI32(image, 4, c.dataStart);
    dos.PutFile(kUserPath, image);
    dos.ClearConsole();
    const dos::Status opened = records->OpenRecordFile(file, limits);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.file(), kUserPath);
    EXPECT_TRUE(
        opened.Reason().starts_with(std::string("damaged header: ") + c.what))
        << opened.Reason();
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.recordSize, 0);
    EXPECT_EQ(dos.openHandleCount(), 0u);
    EXPECT_EQ(dos.console(), "");
    const std::string& line = dos.diagnostics();
    EXPECT_NE(line.find("veltar: Damaged header in C:\\BBS\\USER.SL2"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(c.what), std::string::npos) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  }
  // The limits themselves are accepted.
  Open({.recordSize = 40, .dataStart = 24}, limits);
  Open({.recordSize = 200, .dataStart = 24}, limits);
}

TEST_F(SimRecords, OpenFailsWhenTheHeaderLockIsRefused) {
  RecordFile file = Open({.recordSize = 100});
  records->CloseRecordFile(file);
  records->SetMultinode(true);
  dos.RefuseLocks(dos::kLockViolation, -1);
  dos.ClearConsole();
  const dos::Status opened = records->OpenRecordFile(file, {});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.file(), kUserPath);
  EXPECT_EQ(opened.Reason(), "its header lock was refused");
  EXPECT_EQ(dos.console(), "LOCK Error 33 on file C:\\BBS\\USER.SL2\n");
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(file.recordSize, 0);
  EXPECT_EQ(dos.openHandleCount(), 0u);

  RecordFile missing;
  missing.file.SetName("C:\\BBS\\NONE.SL2");
  dos.ClearConsole();
  const dos::Status notFound = records->OpenRecordFile(missing, {});
  ASSERT_FALSE(notFound);
  EXPECT_EQ(notFound.file(), "C:\\BBS\\NONE.SL2");
  EXPECT_EQ(notFound.Reason(), dos::DosErrorText(dos::kFileNotFound));
  EXPECT_EQ(dos.console(), "");
}

TEST_F(SimRecords, GrowthIsOneWriteAndCommitted) {
  struct Case {
    dos::DosVersion version;
    int commits;
    int duplicates;
  };
  // DOS has a commit call from 3.30 on. Under 3.20 the layer duplicates the handle instead, a
  // usual way to have DOS write the file's data and size out when the duplicate is closed.
  for (const Case& c : {Case{{6, 22}, 1, 0}, Case{{3, 20}, 0, 1}}) {
    Restart(c.version);
    // 16 records of 5000 bytes: one write above 64 KB.
    RecordFile file = Open({.recordSize = 5000, .records = 2});
    int writes = dos.writeCalls();
    int commits = dos.commitCalls(), duplicates = dos.duplicateCalls();
    GrowRecordFile(*records, file, 16);
    EXPECT_EQ(dos.writeCalls() - writes, 2);  // the records, the header
    EXPECT_EQ(dos.commitCalls() - commits, c.commits);
    EXPECT_EQ(dos.duplicateCalls() - duplicates, c.duplicates);
    EXPECT_EQ(records->RecordCount(file), 18);
    // The duplicate must be closed again, or each growth would use up a handle.
    EXPECT_EQ(dos.openHandleCount(), 1u);
    records->CloseRecordFile(file);
  }
}

// A full disk during a growth: the write stores part of the new records,
// or the flush after it fails. Either way the file is cut back to the size
// it had before (a record it ended inside included), the header is as it
// was, and the run stops as after any failed write.
TEST_F(SimRecords, AGrowthTheDiskCannotTakeWholeIsCutBack) {
  struct Case {
    const char* what;
    std::int32_t cutAt;  // bytes of a last record the file ends inside
    bool failFlush;
  };
  for (const Case& c :
       {Case{"a short write", 0, false}, Case{"a flush that fails", 0, true},
        Case{"a short write past a partial record", 7, false}}) {
    SCOPED_TRACE(c.what);
    Restart();
    const FileShape shape{.records = 3, .freeHead = 0};
    Image image = MakeImage(shape);
    image.resize(image.size() + static_cast<std::size_t>(c.cutAt), 0x77);
    dos.PutFile(kUserPath, image);
    RecordFile file;
    file.file.SetName(kUserPath);
    ASSERT_TRUE(records->OpenRecordFile(file, {}));
    if (c.failFlush) {
      dos.FailCommits(dos::kWriteFault, 1, "No space left on device");
    } else {
      dos.ShortWrites(1, "No space left on device");
    }
    const std::string console = ExpectHalt(2, [&] {
      const HeaderLock lock(*records, file);
      GrowRecordFile(*records, file, 16);
    });
    EXPECT_EQ(console, std::string("WRITE Error ") +
                           (c.failFlush ? "29" : "101") +
                           " on file C:\\BBS\\USER.SL2\n");
    EXPECT_NE(dos.diagnostics().find("No space left on device"),
              std::string::npos)
        << dos.diagnostics();
    EXPECT_EQ(dos.FileBytes(kUserPath), image);
    records->CloseRecordFile(file);
  }
}

// DOS as a node sees it when others grew the file after it opened it: the
// first handle opened keeps the end it saw until it writes past it.
class StaleDos : public dos::SimDos {
 public:
  // `end` is the file size that the first handle believes in.
  explicit StaleDos(std::uint32_t end) : visible_(end) {}

  dos::DosError Open(std::string_view path, dos::OpenMode mode,
                     dos::Handle* handle) override {
    dos::DosError code = SimDos::Open(path, mode, handle);
    // The first open that succeeds picks the handle with the old end. Handles opened later, such
    // as the one a refresh uses, see the whole file.
    if (code == dos::kOk && stale_ == dos::kNoHandle) stale_ = *handle;
    return code;
  }
  dos::DosError Read(dos::Handle handle, std::uint32_t position, void* buffer,
                     std::uint32_t count, std::uint32_t* transferred) override {
    if (handle == stale_) {
      // Cuts the read at the old end: with 88 visible, 16 bytes at 80 come back as 8. The
      // comparison goes first because the subtraction is unsigned and would wrap for a position
      // behind the end.
      count = position >= visible_ ? 0 : std::min(count, visible_ - position);
    }
    return SimDos::Read(handle, position, buffer, count, transferred);
  }
  dos::DosError Write(dos::Handle handle, std::uint32_t position,
                      const void* buffer, std::uint32_t count,
                      std::uint32_t* transferred) override {
    dos::DosError code =
        SimDos::Write(handle, position, buffer, count, transferred);
    // A write through the old handle moves its end up to the last byte written. This is how a
    // refresh can bring it up to date.
    if (handle == stale_)
      visible_ = std::max(visible_, position + *transferred);
    return code;
  }
  dos::DosError FileSize(dos::Handle handle, std::uint32_t* size) override {
    dos::DosError code = SimDos::FileSize(handle, size);
    // Gives the old end while others have made the file longer, and the true size once the handle
    // has caught up.
    if (code == dos::kOk && handle == stale_) *size = std::min(*size, visible_);
    return code;
  }

 private:
  std::uint32_t visible_;
  dos::Handle stale_ = dos::kNoHandle;
};

TEST(StaleEnd, RefreshBringsInWhatOthersAppended) {
  struct Case {
    FileShape shape;
    std::int32_t seenRecords;
  };
  // The second tail is larger than 64 KB.
  for (const Case& c : {Case{{.recordSize = 32, .records = 10}, 2},
                        Case{{.recordSize = 5000, .records = 30}, 2}}) {
    SCOPED_TRACE(c.shape.recordSize);
    const Image image = MakeImage(c.shape);
    // The start of record 3 is the end of record 2, which is byte 88 for the small shape. The
    // large one hides 28 records of 5000 bytes, a tail of 140000.
    StaleDos dos(static_cast<std::uint32_t>(At(c.shape, c.seenRecords + 1)));
    dos.PutFile(kUserPath, image);
    dos::Multitasker multitasker(dos);
    RecordLayer records(dos, multitasker);
    RecordFile file;
    file.file.SetName(kUserPath);
    ASSERT_TRUE(records.OpenRecordFile(file, {}));
    // Shows that the handle starts out behind the file, without which the rest would prove
    // nothing.
    ASSERT_EQ(records.RecordCount(file), c.seenRecords);

    std::vector<std::uint8_t> buffer(c.shape.recordSize, 0);
    // The last record is past the old end, so the first read is short and sets off the refresh.
    records.ReadRecord(file, c.shape.records, buffer);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(
                          c.shape.recordSize,
                          static_cast<std::uint8_t>(0x10 + c.shape.records)));
    EXPECT_EQ(records.RecordCount(file), c.shape.records);
    // The refresh writes the tail back through the old handle with the bytes it already has, so
    // the file must not change.
    EXPECT_EQ(dos.FileBytes(kUserPath), image);
    EXPECT_EQ(dos.console(), "");
    EXPECT_EQ(dos.openHandleCount(), 1u);
  }
}

TEST(StaleEnd, AFailedTailCopyLeavesNoSecondHandleOpen) {
  const FileShape shape{.recordSize = 32, .records = 10};
  StaleDos dos(static_cast<std::uint32_t>(At(shape, 3)));
  dos.PutFile(kUserPath, MakeImage(shape));
  dos::Multitasker multitasker(dos);
  RecordLayer records(dos, multitasker);
  RecordFile file;
  file.file.SetName(kUserPath);
  ASSERT_TRUE(records.OpenRecordFile(file, {}));
  dos.FailWrites(29, 1);  // the tail's write through the stale handle
  std::vector<std::uint8_t> buffer(shape.recordSize, 0);
  EXPECT_EQ(
      testing::ExpectHalt(
          dos, 2, [&] { records.ReadRecord(file, shape.records, buffer); }),
      "WRITE Error 29 on file C:\\BBS\\USER.SL2\n");
  // The halt leaves the refresh in the middle of its copy. The handle opened for the tail has to
  // be closed on that way out too, which leaves the file's own.
  EXPECT_EQ(dos.openHandleCount(), 1u);
}

TEST(StaleEnd, GrowthAndNextRecordNumberCountOthersRecords) {
  const FileShape shape{.recordSize = 32, .records = 10};
  StaleDos dos(static_cast<std::uint32_t>(At(shape, 5)));  // sees 4 records
  dos.PutFile(kUserPath, MakeImage(shape));
  dos::Multitasker multitasker(dos);
  RecordLayer records(dos, multitasker);
  RecordFile file;
  file.file.SetName(kUserPath);
  ASSERT_TRUE(records.OpenRecordFile(file, {}));
  // 11 and not 5: the new end is brought in before the number is worked out. Numbers from the old
  // end would hand out records that others have written.
  EXPECT_EQ(NextRecordNumber(records, file), 11);
  EXPECT_EQ(AllocateRecord(records, file), 11);
  // The 10 records in the file and the 16 of one growth.
  EXPECT_EQ(records.RecordCount(file), 26);
}

// Another node appends records right after this handle's first size query,
// as it may between the two queries of a refresh; every handle sees the
// file's current end.
class RacingDos : public dos::SimDos {
 public:
  explicit RacingDos(Image tail) : tail_(std::move(tail)) {}
  dos::DosError FileSize(dos::Handle handle, std::uint32_t* size) override {
    const dos::DosError code = SimDos::FileSize(handle, size);
    // Happens once, since the tail is emptied afterwards. The caller still gets the size from
    // before the node's write.
    if (!tail_.empty()) {
      dos::Handle node = dos::kNoHandle;
      std::uint32_t written = 0;
      // Called on SimDos by name, so the node's open, write and close go past the overrides below
      // and are not counted as the layer's.
      SimDos::Open(kUserPath, dos::OpenMode::ReadWriteDenyNone, &node);
      SimDos::Write(node, *size, tail_.data(),
                    static_cast<std::uint32_t>(tail_.size()), &written);
      SimDos::Close(node);
      tail_.clear();
    }
    return code;
  }
  // Writes of the layer; the node's own write goes past this.
  dos::DosError Write(dos::Handle handle, std::uint32_t position,
                      const void* buffer, std::uint32_t count,
                      std::uint32_t* transferred) override {
    ++layerWrites;
    return SimDos::Write(handle, position, buffer, count, transferred);
  }
  int layerWrites = 0;

 private:
  Image tail_;
};

TEST(StaleEnd, RefreshWritesNothingTheHandleCanRead) {
  const FileShape shape{.recordSize = 32, .records = 4};
  // The node's tail is three records of 0x77, which makes the 4 records 7.
  RacingDos dos(Image(3 * 32, 0x77));
  dos.PutFile(kUserPath, MakeImage(shape));
  dos::Multitasker multitasker(dos);
  RecordLayer records(dos, multitasker);
  RecordFile file;
  file.file.SetName(kUserPath);
  ASSERT_TRUE(records.OpenRecordFile(file, {}));
  // Here the handle sees the node's records without help. Copying a tail would be needless and
  // could put older bytes over what a node has written since.
  records.RefreshFileEnd(file.file);
  EXPECT_EQ(dos.layerWrites, 0);
  EXPECT_EQ(records.RecordCount(file), 7);
  EXPECT_EQ(dos.openHandleCount(), 1u);
}

// Real files for the allocation images.
class FileRecords : public ::testing::Test {
 protected:
  FileRecords() : multitasker(dos), records(dos, multitasker) {}

  // Writes the image to the real file before opening it, so a test compares the bytes on disk with
  // its own copy.
  RecordFile Open(const Image& image) {
    testing::WriteBytes(path, image);
    RecordFile file;
    file.file.SetName(path);
    EXPECT_TRUE(records.OpenRecordFile(file, {}));
    return file;
  }
  Image Bytes() const { return testing::ReadBytes(path); }
  // Hands the text over and leaves it empty, so the next call returns what was said since this
  // one.
  std::string Console() { return std::exchange(output, {}); }
  // The diagnostics, one line each, without their prefix.
  std::string Diagnostics() { return std::exchange(errors, {}); }

  // LinuxDos whose console and diagnostics go to strings.
  struct QuietDos : dos::LinuxDos {
    QuietDos(std::string& sink, std::string& errorSink)
        : out(sink), err(errorSink) {}
    void ConsoleWrite(std::string_view text) override { out += text; }
    void DiagnosticWrite(dos::Severity, std::string_view text) override {
      err += text;
      // The text arrives without a line end. One is added here, which is why the expected
      // diagnostics close with it.
      err += '\n';
    }
    std::string& out;
    std::string& err;
  };

  testing::TempDir dir;
  std::string path = dir.File("USER.SL2");
  // The two strings come before the DOS, which keeps references to them and must not outlive them.
  std::string output;
  std::string errors;
  QuietDos dos{output, errors};
  dos::Multitasker multitasker;
  RecordLayer records;
};

TEST_F(FileRecords, AllocateFromEmptyListGrowsBy16) {
  const FileShape shape{.recordSize = 32, .dataStart = 24, .records = 10};
  Image image = MakeImage(shape);
  RecordFile file = Open(image);

  // Tells the number without taking it: the file is unchanged, and the allocation that follows
  // gives the same one.
  EXPECT_EQ(NextRecordNumber(records, file), 11);
  EXPECT_EQ(Bytes(), image);
  EXPECT_EQ(AllocateRecord(records, file), 11);

  AppendGrowth(image, shape, 10, 0);
  // Growth linked records 11 to 26 and 11 was handed out at once, so the list starts at 12.
  PutI32(image, 8, 12);
  EXPECT_EQ(Bytes(), image);
  EXPECT_EQ(records.RecordCount(file), 26);
  EXPECT_EQ(Console(), "");
}

TEST_F(FileRecords, AllocateFromTheFreeList) {
  const FileShape shape{.recordSize = 32, .dataStart = 24, .records = 10};
  struct Case {
    std::int32_t head;
    std::int32_t next;
    bool grows;
  };
  // From 5 the head moves on to 9 and the file keeps its size. Record 7 is the last free one, so
  // taking it appends records 11 to 26 and the head becomes 11.
  for (const Case& c : {Case{5, 9, false}, Case{7, 0, true}}) {
    SCOPED_TRACE(c.head);
    FileShape withList = shape;
    withList.freeHead = c.head;
    Image image = MakeImage(withList);
    MarkFree(image, shape, c.head, c.next);
    if (c.next != 0) MarkFree(image, shape, c.next, 0);
    RecordFile file = Open(image);

    EXPECT_EQ(NextRecordNumber(records, file), c.head);
    EXPECT_EQ(AllocateRecord(records, file), c.head);
    // Only the head moves on; the record keeps its marker until the caller
    // writes it.
    if (c.grows) {
      AppendGrowth(image, shape, 10, 0);
      PutI32(image, 8, 11);
    } else {
      PutI32(image, 8, c.next);
    }
    EXPECT_EQ(Bytes(), image);
    records.CloseRecordFile(file);
  }
}

// The file as a stop after the first `count` recorded writes leaves it.
Image AfterWrites(Image image, const std::vector<testing::FileEvent>& events,
                  std::size_t count) {
  for (std::size_t i = 0, writes = 0; i < events.size() && writes < count;
       ++i) {
    // `count` is a number of writes, so commits are passed over and do not use it up.
    if (events[i].commit) continue;
    ++writes;
    const std::size_t end = events[i].position + events[i].bytes.size();
    // A write past the end makes the file longer, as on a disk, with zeros in a gap.
    if (image.size() < end) image.resize(end, 0);
    std::copy(events[i].bytes.begin(), events[i].bytes.end(),
              image.begin() + events[i].position);
  }
  return image;
}

// The free list from the head; empty and *whole false when it names a
// record that is missing or not marked free, or loops.
std::vector<std::int32_t> FreeList(const Image& image, const FileShape& shape,
                                   bool* whole) {
  std::vector<std::int32_t> list;
  *whole = true;
  for (std::int32_t r = GetI32(image, 8); r != 0;) {
    // The whole record must lie inside, so its end is compared. The sign is tested first, which
    // keeps At from being given a negative number.
    const bool inside = r > 0 && At(shape, r + 1) <= image.size();
    // The mark may be looked at once the record is known to be inside. A number already on the
    // list means a loop, which would otherwise not end.
    if (!inside || image[At(shape, r)] != 0xFF ||
        std::find(list.begin(), list.end(), r) != list.end()) {
      *whole = false;
      return {};
    }
    list.push_back(r);
    r = GetI32(image, At(shape, r) + 2);
  }
  return list;
}

TEST(AllocationStops, EveryStopLeavesTheListWholeAndLeaksAtMostOne) {
  const FileShape shape{.recordSize = 32, .dataStart = 24, .records = 10};
  struct Case {
    std::vector<std::int32_t> list;  // the free list before, in order
  };
  // Taking from a longer list, and taking the last free record, which grows
  // the file in the same call.
  for (const Case& c : {Case{{5, 9, 2}}, Case{{7}}}) {
    SCOPED_TRACE(c.list.front());
    FileShape withList = shape;
    withList.freeHead = c.list.front();
    Image before = MakeImage(withList);
    for (std::size_t i = 0; i < c.list.size(); ++i) {
      // Links the list in the order given: 5 to 9, 9 to 2, and 2 to 0 as the end.
      MarkFree(before, shape, c.list[i],
               i + 1 < c.list.size() ? c.list[i + 1] : 0);
    }
    testing::RecordingDos dos;
    dos.PutFile(kUserPath, before);
    dos::Multitasker multitasker(dos);
    RecordLayer records(dos, multitasker);
    RecordFile file;
    file.file.SetName(kUserPath);
    ASSERT_TRUE(records.OpenRecordFile(file, {}));
    // Forgets what the open did, so the events are those of the allocation.
    dos.events.clear();
    ASSERT_EQ(AllocateRecord(records, file), c.list.front());
    std::size_t writes = 0;
    for (const testing::FileEvent& event : dos.events) {
      if (!event.commit) ++writes;
    }

    // From 0, a stop before the first write, up to and including all of them. Stops between the
    // steps are where a wrong order of writes would show.
    for (std::size_t k = 0; k <= writes; ++k) {
      SCOPED_TRACE(k);
      const Image image = AfterWrites(before, dos.events, k);
      bool whole = false;
      const std::vector<std::int32_t> list = FreeList(image, shape, &whole);
      EXPECT_TRUE(whole);
      // Every record that was free before is still on the list, but for
      // the one being taken.
      for (std::int32_t r : c.list) {
        // The record being taken may be off the list before its new owner has written it. That is
        // the one record a stop may lose.
        if (r == c.list.front()) continue;
        EXPECT_NE(std::find(list.begin(), list.end(), r), list.end()) << r;
      }
    }
    // Replaying all the writes must give the file itself. Otherwise the images above would not be
    // what a stop leaves.
    EXPECT_EQ(AfterWrites(before, dos.events, writes),
              dos.FileBytes(kUserPath));
  }
}

TEST_F(FileRecords, GrowthPutsTheNewRecordsInFrontOfTheList) {
  const FileShape shape{
      .recordSize = 32, .dataStart = 24, .records = 10, .freeHead = 4};
  Image image = MakeImage(shape);
  MarkFree(image, shape, 4, 0);
  RecordFile file = Open(image);
  // Records 11 to 26 are added, 26 points to the former head 4, and the head becomes 11. Nothing
  // that was free before is lost.
  GrowRecordFile(records, file, 16);
  AppendGrowth(image, shape, 10, 4);
  PutI32(image, 8, 11);
  EXPECT_EQ(Bytes(), image);
}

TEST_F(FileRecords, DamagedFreeListIsDroppedAndNextRecordAgrees) {
  const FileShape shape{.recordSize = 32, .dataStart = 24, .records = 10};
  struct Case {
    std::int32_t head;
    const char* problem;
  };
  // Record 3 is filled with 0x13 and has no free mark, 11 is one past the last of 10 records, and
  // -4 is no record number.
  for (const Case& c :
       {Case{3, "record 3 is not free"},
        Case{11, "record 11 lies past the end"}, Case{-4, "record -4"}}) {
    SCOPED_TRACE(c.head);
    FileShape withList = shape;
    withList.freeHead = c.head;
    Image image = MakeImage(withList);
    RecordFile file = Open(image);

    // Must foresee that the list will be dropped and give the number growth will hand out, 11 and
    // not the bad head. It says nothing and changes nothing; the report is left to the allocation.
    EXPECT_EQ(NextRecordNumber(records, file), 11);
    EXPECT_EQ(Bytes(), image);
    EXPECT_EQ(Diagnostics(), "");

    EXPECT_EQ(AllocateRecord(records, file), 11);
    EXPECT_EQ(Console(), "");
    std::string line = Diagnostics();
    EXPECT_NE(line.find("Damaged free list in " + path), std::string::npos)
        << line;
    EXPECT_NE(line.find(c.problem), std::string::npos) << line;
    // Nothing of the damaged list was touched; growth starts a new one.
    AppendGrowth(image, shape, 10, 0);
    PutI32(image, 8, 12);
    EXPECT_EQ(Bytes(), image);
    // The list that growth made is sound, so the next record comes from it and the file does not
    // grow again.
    EXPECT_EQ(NextRecordNumber(records, file), 12);
    EXPECT_EQ(AllocateRecord(records, file), 12);
    records.CloseRecordFile(file);
  }
}

// The plan of a post's allocations must name exactly the records the
// allocations then hand out, whatever the list looks like, and read only.
TEST_F(FileRecords, PlannedAllocationsAreTheOnesHandedOut) {
  const FileShape shape{.recordSize = 32, .dataStart = 24, .records = 10};
  struct Case {
    const char* what;
    std::vector<std::int32_t> list;  // free-marked, in list order
    std::int32_t head;
    std::int32_t lastNext;  // the last marker's next
    std::int32_t count;
    std::vector<std::int32_t> expected;
    std::int32_t cutBytes = 0;  // a record cut short at the end
  };
  auto run = [](std::int32_t from, std::int32_t to) {
    std::vector<std::int32_t> numbers;
    for (std::int32_t r = from; r <= to; ++r) numbers.push_back(r);
    return numbers;
  };
  std::vector<std::int32_t> twoGrowths = {5, 9};
  for (std::int32_t r : run(11, 28)) twoGrowths.push_back(r);
  const std::vector<Case> cases = {
      {"an empty list grows", {}, 0, 0, 3, {11, 12, 13}},
      {"a list of one, then growth", {7}, 7, 0, 3, {7, 11, 12}},
      {"a list shorter than the count, growing twice",
       {5, 9},
       5,
       0,
       20,
       twoGrowths},
      {"a head naming a used record drops the list", {}, 3, 0, 2, {11, 12}},
      {"a marker naming a used record", {5}, 5, 3, 2, {5, 11}},
      {"a head past the end", {}, 14, 0, 1, {11}},
      {"a list that loops hands its records out again",
       {5, 9},
       5,
       5,
       4,
       {5, 9, 5, 9}},
      {"a record cut short at the end is kept", {}, 0, 0, 2, {12, 13}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileShape withList = shape;
    withList.freeHead = c.head;
    Image image = MakeImage(withList);
    for (std::size_t i = 0; i < c.list.size(); ++i) {
      MarkFree(image, shape, c.list[i],
               i + 1 < c.list.size() ? c.list[i + 1] : c.lastNext);
    }
    image.resize(image.size() + static_cast<std::size_t>(c.cutBytes), 0x44);
    RecordFile file = Open(image);

    const std::vector<std::int32_t> planned =
        PlanAllocations(records, file, c.count);
    EXPECT_EQ(Bytes(), image);
    std::vector<std::int32_t> taken;
    for (std::int32_t i = 0; i < c.count; ++i) {
      taken.push_back(AllocateRecord(records, file));
    }
    EXPECT_EQ(planned, taken);
    EXPECT_EQ(planned, c.expected);
    records.CloseRecordFile(file);
    (void)Diagnostics();
  }
}

TEST_F(FileRecords, FreedRecordHeadsTheListAndKeepsItsOtherBytes) {
  const FileShape shape{
      .recordSize = 32, .dataStart = 24, .records = 10, .freeHead = 4};
  Image image = MakeImage(shape);
  MarkFree(image, shape, 4, 0);
  RecordFile file = Open(image);
  FreeRecord(records, file, 7);
  MarkFree(image, shape, 7, 4);
  PutI32(image, 8, 7);
  EXPECT_EQ(Bytes(), image);
  // Handed out again first, and the list goes on behind it.
  EXPECT_EQ(AllocateRecord(records, file), 7);
  EXPECT_EQ(AllocateRecord(records, file), 4);
  EXPECT_EQ(Diagnostics(), "");
}

TEST(FreeRecordStops, EveryStopLeavesTheListWhole) {
  const FileShape shape{
      .recordSize = 32, .dataStart = 24, .records = 10, .freeHead = 4};
  Image before = MakeImage(shape);
  MarkFree(before, shape, 4, 9);
  MarkFree(before, shape, 9, 0);
  testing::RecordingDos dos;
  dos.PutFile(kUserPath, before);
  dos::Multitasker multitasker(dos);
  RecordLayer records(dos, multitasker);
  RecordFile file;
  file.file.SetName(kUserPath);
  ASSERT_TRUE(records.OpenRecordFile(file, {}));
  dos.events.clear();
  FreeRecord(records, file, 7);
  // The marker, committed, then the head.
  ASSERT_EQ(dos.events.size(), 4u);
  EXPECT_TRUE(dos.events[1].commit);
  for (std::size_t k = 0; k <= 2; ++k) {
    SCOPED_TRACE(k);
    bool whole = false;
    const std::vector<std::int32_t> list =
        FreeList(AfterWrites(before, dos.events, k), shape, &whole);
    EXPECT_TRUE(whole);
    EXPECT_EQ(list, k < 2 ? std::vector<std::int32_t>({4, 9})
                          : std::vector<std::int32_t>({7, 4, 9}));
  }
}

TEST_F(FileRecords, PartialLastRecordIsNotCounted) {
  const FileShape shape{.recordSize = 32, .dataStart = 24, .records = 3};
  Image image = MakeImage(shape);
  image.resize(image.size() + 31, 0x44);  // a partial record
  RecordFile file = Open(image);
  EXPECT_EQ(records.RecordCount(file), 3);
  // Growth starts behind the partial record, which keeps its bytes, and the
  // number the text writer is promised is the one growth hands out.
  EXPECT_EQ(NextRecordNumber(records, file), 5);
  EXPECT_EQ(Diagnostics(), "");
  EXPECT_EQ(AllocateRecord(records, file), 5);
  EXPECT_EQ(Console(), "");
  EXPECT_EQ(Diagnostics(), "Damaged end of file " + path +
                               ": record 4 is cut short; new records start at "
                               "record 5\n");
  Image expected = image;
  // Record 4 is treated as present, so the new records are 5 to 20. The resize also supplies the
  // zero that fills the 32nd byte of record 4.
  AppendGrowth(expected, shape, 4, 0);
  std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(At(shape, 4)), 31,
              0x44);
  // Record 5 has been handed out, so the list goes on at 6.
  PutI32(expected, 8, 6);
  EXPECT_EQ(Bytes(), expected);
  EXPECT_EQ(NextRecordNumber(records, file), 6);
  // Comes from the list, so the end of the file is not looked at again and there is no second
  // report.
  EXPECT_EQ(AllocateRecord(records, file), 6);
  EXPECT_EQ(Console(), "");
}

}  // namespace
}  // namespace veltar::bbsdata
