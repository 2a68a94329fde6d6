/*
 * Pins down the simulated DOS that tests run on in place of a real disk, clock and interrupts. A
 * test builds its own SimDos, prepares files, locks, faults or a time of day in it, then makes DOS
 * calls and compares the codes, the byte counts and the state the object recorded. Files, fault
 * counts, locks, held console text and the clock live in that one object, so the order of calls
 * within a test matters: an armed fault is used up by the calls that follow it, and a clock read
 * can move the time the next one sees.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "simdos/SimDos.h"

namespace veltar::dos {
namespace {

// A failed open is recorded but does not end the test, so the calls after it run on with
// kNoHandle.
Handle OpenOrFail(SimDos& dos, std::string_view path) {
  Handle handle = kNoHandle;
  EXPECT_EQ(dos.Open(path, OpenMode::ReadWriteDenyNone, &handle), kOk);
  return handle;
}

TEST(SimDosFiles, PathsMatchAcrossCaseAndSeparatorsAndHandlesShareBytes) {
  SimDos dos;
  dos.PutFile("C:\\BBS\\User.Sl2", std::string_view("abc"));
  Handle a = OpenOrFail(dos, "c:/bbs/USER.SL2");
  Handle b = OpenOrFail(dos, "C:\\bbs\\user.sl2");
  std::uint32_t n = 0;
  // Offset 5 lies past the 3 bytes there are: bytes 3 and 4 are filled with zeros and the size
  // becomes 5 + 2 = 7, seen through the other handle too.
  ASSERT_EQ(dos.Write(a, 5, "xy", 2, &n), kOk);
  EXPECT_EQ(n, 2u);
  std::uint32_t size = 0;
  ASSERT_EQ(dos.FileSize(b, &size), kOk);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(dos.FileBytes("c:\\BBS\\user.sl2"),
            (std::vector<std::uint8_t>{'a', 'b', 'c', 0, 0, 'x', 'y'}));

  Handle readOnly = kNoHandle;
  ASSERT_EQ(dos.Open("c:/bbs/user.sl2", OpenMode::ReadOnly, &readOnly), kOk);
  EXPECT_EQ(dos.Write(readOnly, 0, "z", 1, &n), kAccessDenied);
  // Starts as 7 so that the check below shows the failed Open itself storing kNoHandle.
  Handle missing = 7;
  EXPECT_EQ(dos.Open("c:/bbs/none.sl2", OpenMode::ReadOnly, &missing),
            kFileNotFound);
  EXPECT_EQ(missing, kNoHandle);
}

TEST(SimDosFaults, CountDownPerCallAndNegativeTimesNeverStop) {
  SimDos dos;
  dos.PutFile("F.DAT", std::string_view("0123456789"));
  Handle h = OpenOrFail(dos, "F.DAT");
  char buffer[4];
  std::uint32_t n = 0;

  dos.FailReads(kLockViolation, 2);
  EXPECT_EQ(dos.Read(h, 0, buffer, 4, &n), kLockViolation);
  EXPECT_EQ(dos.Read(h, 0, buffer, 4, &n), kLockViolation);
  EXPECT_EQ(dos.Read(h, 0, buffer, 4, &n), kOk);
  EXPECT_EQ(n, 4u);

  // A negative count is not used up by calls; the refusals last until RefuseLocks is called again
  // with a count of 0.
  dos.RefuseLocks(kSharingBufferOverflow, -1);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(dos.LockRegion(h, 0, 12), kSharingBufferOverflow);
  }
  dos.RefuseLocks(kOk, 0);
  EXPECT_EQ(dos.LockRegion(h, 0, 12), kOk);
  // Refused calls count too: 5 refused and 1 granted.
  EXPECT_EQ(dos.lockCalls(), 6);

  // A short write still answers kOk and stores one byte less than asked, 2 of 3 here, so a caller
  // learns of it only by comparing the count.
  dos.ShortWrites(1);
  EXPECT_EQ(dos.Write(h, 0, "abc", 3, &n), kOk);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(dos.Write(h, 0, "abc", 3, &n), kOk);
  EXPECT_EQ(n, 3u);

  // Open faults hit only names with the suffix, and count only those.
  dos.PutFile("G.HDR", std::string_view(""));
  // The suffix matches without regard to case, and opening F.DAT leaves the single fault armed for
  // G.HDR.
  dos.FailOpens(".hdr", kTooManyOpenFiles, 1);
  Handle other = kNoHandle;
  EXPECT_EQ(dos.Open("F.DAT", OpenMode::ReadOnly, &other), kOk);
  EXPECT_EQ(dos.Open("g.hdr", OpenMode::ReadOnly, &other), kTooManyOpenFiles);
  EXPECT_EQ(dos.Open("g.hdr", OpenMode::ReadOnly, &other), kOk);
}

// Commits fail after the ones let through, closes of one file only; each
// fault's reason is the system's until another fault replaces it.
TEST(SimDosFaults, FailedCommitsAndClosesTellTheirReason) {
  SimDos dos;
  dos.PutFile("F.DAT", std::string_view("0123"));
  dos.PutFile("G.HDR", std::string_view("0123"));
  Handle f = OpenOrFail(dos, "F.DAT");
  EXPECT_EQ(dos.SystemReason(), "");

  // The last argument is how many commits pass first: two succeed, the third fails, and the fourth
  // succeeds because the count of 1 is spent. That success does not clear the reason.
  dos.FailCommits(kWriteFault, 1, "I/O error", 2);
  EXPECT_EQ(dos.Commit(f), kOk);
  EXPECT_EQ(dos.Commit(f), kOk);
  EXPECT_EQ(dos.Commit(f), kWriteFault);
  EXPECT_EQ(dos.SystemReason(), "I/O error");
  EXPECT_EQ(dos.Commit(f), kOk);
  EXPECT_EQ(dos.SystemReason(), "I/O error");

  dos.FailCloses(".hdr", kDiskFull, 1, "quota exceeded");
  EXPECT_EQ(dos.Close(f), kOk);
  Handle g = OpenOrFail(dos, "G.HDR");
  EXPECT_EQ(dos.Close(g), kDiskFull);
  EXPECT_EQ(dos.SystemReason(), "quota exceeded");
  EXPECT_EQ(dos.openHandleCount(), 0u);  // gone all the same

  // The reason is set even though the write answers kOk, so a caller that sees 1 of 2 bytes can
  // still say why.
  dos.ShortWrites(1, "disk full");
  Handle again = OpenOrFail(dos, "F.DAT");
  std::uint32_t n = 0;
  EXPECT_EQ(dos.Write(again, 0, "ab", 2, &n), kOk);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(dos.SystemReason(), "disk full");
}

TEST(SimDosLocks, OverlapIsRefusedBetweenOpensButNotWithinOne) {
  SimDos dos;
  dos.PutFile("USER.SL2", std::vector<std::uint8_t>(100, 0));
  Handle a = OpenOrFail(dos, "USER.SL2");
  Handle b = OpenOrFail(dos, "USER.SL2");
  char buffer[12];
  std::uint32_t n = 0;

  ASSERT_EQ(dos.LockRegion(a, 0, 12), kOk);
  // The lock on a covers bytes 0 to 11, and this one would cover 11 to 15, so the single shared
  // byte is enough to refuse it.
  EXPECT_EQ(dos.LockRegion(b, 11, 5), kLockViolation);
  EXPECT_EQ(dos.LockRegion(b, 12, 5), kOk);  // adjacent, no overlap
  EXPECT_EQ(dos.Read(b, 4, buffer, 4, &n), kLockViolation);
  EXPECT_EQ(dos.Read(a, 4, buffer, 4, &n), kOk);
  EXPECT_EQ(dos.UnlockRegion(b, 0, 12), kLockViolation);  // not b's lock

  // A duplicate belongs to the same open; closing it keeps the lock.
  Handle copy = kNoHandle;
  ASSERT_EQ(dos.Duplicate(a, &copy), kOk);
  EXPECT_EQ(dos.Write(copy, 0, "x", 1, &n), kOk);
  ASSERT_EQ(dos.Close(copy), kOk);
  // The two are a's bytes 0 to 11 and b's 12 to 16; closing the duplicate took neither away.
  EXPECT_EQ(dos.HeldLockCount("user.sl2"), 2);
  ASSERT_EQ(dos.UnlockRegion(a, 0, 12), kOk);
  EXPECT_EQ(dos.LockRegion(b, 0, 12), kOk);
  // Closing the last handle of an open gives its locks back.
  ASSERT_EQ(dos.Close(b), kOk);
  EXPECT_EQ(dos.HeldLockCount("USER.SL2"), 0);

  // Another program's lock on bytes 10 to 13: it meets the region 0 to 11 at byte 10 and the write
  // at its last byte, 13. It is counted among the held locks, which is why the count below is 1
  // although a holds none.
  dos.HoldExternalLock("user.sl2", 10, 4);
  EXPECT_EQ(dos.LockRegion(a, 0, 12), kLockViolation);
  EXPECT_EQ(dos.Write(a, 13, "x", 1, &n), kLockViolation);
  EXPECT_EQ(dos.HeldLockCount("USER.SL2"), 1);
  dos.ReleaseExternalLock("USER.SL2");
  EXPECT_EQ(dos.LockRegion(a, 0, 12), kOk);
}

// As on Linux: console text waits while this program holds a region lock,
// not while another program does.
TEST(SimDosLocks, ConsoleTextWaitsForTheProgramsLastLock) {
  SimDos dos;
  dos.PutFile("MAIL.HDR", std::vector<std::uint8_t>(12, 0));
  dos.PutFile("MAIL.MSG", std::vector<std::uint8_t>(12, 0));
  Handle hdr = OpenOrFail(dos, "MAIL.HDR");
  Handle msg = OpenOrFail(dos, "MAIL.MSG");
  dos.HoldExternalLock("MAIL.MSG", 20, 4);
  dos.ConsoleWrite("a");
  ASSERT_EQ(dos.LockRegion(hdr, 0, 12), kOk);
  ASSERT_EQ(dos.LockRegion(msg, 0, 12), kOk);
  dos.ConsoleWrite("Saving");
  // The lock on MAIL.MSG is still held, so the text written next queues behind "Saving" instead of
  // reaching the console.
  ASSERT_EQ(dos.UnlockRegion(hdr, 0, 12), kOk);
  dos.ConsoleWrite(".");
  EXPECT_EQ(dos.console(), "a");
  EXPECT_EQ(dos.heldConsole(), "Saving.");
  // A close that drops the last lock lets the held text out just as an unlock would, in the order
  // it was written.
  ASSERT_EQ(dos.Close(msg), kOk);
  EXPECT_EQ(dos.console(), "aSaving.");
  EXPECT_EQ(dos.heldConsole(), "");
}

TEST(SimDosClock, TickCountFollowsTheTimeOfDay) {
  SimDos dos;
  // Without a zero step each clock read would move the time on, and the tick counts below could
  // not be compared exactly.
  dos.SetReadStepMicros(0);
  dos.SetDateTime({1991, 7, 4}, {1, 0, 0, 0});
  // One hour is 3600 s x 18.2065 ticks.
  EXPECT_EQ(dos.BiosTickCount(), 65543u);
  EXPECT_EQ(dos.ReadBiosClock().ticks, 65543u);
  DosTime time = dos.GetTime();
  EXPECT_EQ(time.hour, 1);
  EXPECT_EQ(time.minute, 0);
}

TEST(SimDosClock, MidnightMovesTheDateUnlessTheBiosFlagWasTaken) {
  struct Case {
    DosDate before;
    DosDate after;
  };
  const Case cases[] = {
      {{1992, 2, 28}, {1992, 2, 29}},
      {{1991, 2, 28}, {1991, 3, 1}},
      {{1991, 12, 31}, {1992, 1, 1}},
  };
  // Ten milliseconds before midnight, one read's step is enough to cross it. GetDate then takes
  // the midnight flag and moves the date on, so the later ReadBiosClock finds the flag gone. The
  // dates cover a leap February, a plain one and the turn of a year.
  for (const Case& c : cases) {
    SimDos dos;
    dos.SetDateTime(c.before, {23, 59, 59, 99});
    dos.BiosTickCount();  // its step passes midnight
    EXPECT_LT(dos.BiosTickCount(), 10u);
    DosDate date = dos.GetDate();
    EXPECT_EQ(date.year, c.after.year);
    EXPECT_EQ(date.month, c.after.month);
    EXPECT_EQ(date.day, c.after.day);
    EXPECT_FALSE(dos.ReadBiosClock().midnightPassed);  // DOS had it
  }

  // Through int 1Ah the flag goes to the caller, once; DOS never sees it.
  SimDos dos;
  dos.SetDateTime({1991, 7, 4}, {23, 59, 59, 99});
  // The time is read before the step is added, so the first call still answers for the old day and
  // the second is the one that sees midnight.
  EXPECT_FALSE(dos.ReadBiosClock().midnightPassed);
  EXPECT_TRUE(dos.ReadBiosClock().midnightPassed);
  EXPECT_FALSE(dos.ReadBiosClock().midnightPassed);
  EXPECT_EQ(dos.GetDate().day, 4);
}

TEST(SimDosInterrupts, PlainDosAnswersAndReleasesAdvanceTheClock) {
  SimDos dos;
  dos.SetVersion({3, 30});
  Registers regs;
  regs.ax = 0x3000;
  dos.Interrupt(0x21, regs);
  EXPECT_EQ(regs.al(), 3);
  EXPECT_EQ(regs.ah(), 30);
  // AX comes back unchanged, as on a plain DOS where nothing answers the call, yet the clock moves
  // by 54925 microseconds, one timer tick at 18.2065 a second.
  regs.ax = 0x1680;
  std::uint64_t before = dos.microsOfDay();
  dos.Interrupt(0x2F, regs);
  EXPECT_EQ(regs.ax, 0x1680);
  EXPECT_EQ(dos.microsOfDay() - before, 54925u);

  // A handler that answers skips the default one.
  dos.SetInterruptHandler([](std::uint8_t number, Registers& r) {
    // Returning false hands the interrupt on to the default answer, so other interrupts keep
    // working with a handler installed.
    if (number != 0x2F || r.ax != 0x1680) return false;
    r.ax = 0;
    return true;
  });
  regs.ax = 0x1680;
  dos.Interrupt(0x2F, regs);
  EXPECT_EQ(regs.ax, 0);
  // Calls are counted whoever answers them: one went to the default and one to the handler.
  // Without an AX value the count takes the interrupt number alone.
  EXPECT_EQ(dos.CountInterrupts(0x2F, 0x1680), 2);
  EXPECT_EQ(dos.CountInterrupts(0x21), 1);
}

}  // namespace
}  // namespace veltar::dos
