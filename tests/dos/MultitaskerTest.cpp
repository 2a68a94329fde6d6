/*
 * Checks a Multitasker against a simulated DOS in virtual time: which multitasker it detects, how
 * it releases a time slice, how long its waits last and how it moves the DOS date on. AnswerWith
 * scripts the interrupts a multitasker would answer, and detection runs first wherever a release
 * follows. For the waits, Waiter joins a TracingDos to a Multitasker that has already fallen back
 * to int 28h, so one string shows the order of readings and releases.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "dos/Multitasker.h"
#include "simdos/SimDos.h"

namespace veltar::dos {
namespace {

// Records clock readings ('r') and time-slice releases ('R') in order.
class TracingDos : public SimDos {
 public:
  std::string trace;

  std::uint32_t BiosTickCount() override {
    trace += 'r';
    return SimDos::BiosTickCount();
  }
  BiosClockReading ReadBiosClock() override {
    trace += 'r';
    return SimDos::ReadBiosClock();
  }
  DosTime WatchTime() override {
    trace += 'r';
    return SimDos::WatchTime();
  }
  void Interrupt(std::uint8_t number, Registers& regs) override {
    // A wait gone wrong would run a whole virtual day; stop it early.
    if (trace.size() > 100000) throw std::runtime_error("endless wait");
    if (number == 0x28) trace += 'R';
    SimDos::Interrupt(number, regs);
  }
};

// Virtual time between two readings of microsOfDay, in ticks.
double Ticks(std::uint64_t micros) {
  // The timer runs at 1193182 / 65536 = 18.2065 ticks a second, and the extra 1e6 takes
  // microseconds to seconds: 54925 micros make 1.0 tick.
  return static_cast<double>(micros) * 1193182.0 / 65536e6;
}

struct Answer {
  std::uint8_t number;
  std::uint16_t ax;
  std::uint16_t result;
};

// The lambda keeps its own copy of the list, so the caller's vector may go. A call must match both
// the interrupt number and the whole of AX; then only AX changes and true marks the call as
// answered. False leaves it to SimDos's plain answer.
void AnswerWith(SimDos& dos, std::vector<Answer> answers) {
  dos.SetInterruptHandler([answers](std::uint8_t number, Registers& regs) {
    for (const Answer& a : answers) {
      if (a.number == number && a.ax == regs.ax) {
        regs.ax = a.result;
        return true;
      }
    }
    return false;
  });
}

TEST(DetectMultitasker, FirstAnsweringTestInOrderWins) {
  const Answer desqview{0x21, 0x2B01, 0x2B00};
  const Answer enhanced{0x2F, 0x1600, 0x0A03};
  const Answer enhancedNo{0x2F, 0x1600, 0x0080};  // AL 80h: not present
  const Answer os2{0x21, 0x3000, 0x0014};
  const Answer standard{0x2F, 0x4680, 0x0000};
  const Answer doubleDos{0x21, 0xE400, 0x0001};
  struct Case {
    std::vector<Answer> answers;
    MultitaskerKind kind;
  };
  // After the full list, each case drops its front answer, so the next kind in the order shows up
  // although the ones behind it still answer too.
  const Case cases[] = {
      {{}, MultitaskerKind::None},
      {{enhancedNo}, MultitaskerKind::None},
      {{desqview, enhanced, os2, standard, doubleDos},
       MultitaskerKind::Desqview},
      {{enhanced, os2, standard, doubleDos}, MultitaskerKind::WindowsEnhanced},
      {{os2, standard, doubleDos}, MultitaskerKind::Os2},
      {{standard, doubleDos}, MultitaskerKind::WindowsStandard},
      {{doubleDos}, MultitaskerKind::DoubleDos},
  };
  for (const Case& c : cases) {
    SimDos dos;
    AnswerWith(dos, c.answers);
    Multitasker multitasker(dos);
    // A leftover value, so that the check for 0 below proves detection resets the method.
    multitasker.SetDelayMethod(2);
    multitasker.DetectMultitasker();
    EXPECT_EQ(multitasker.kind(), c.kind) << c.answers.size();
    EXPECT_EQ(multitasker.delayMethod(), 0);
    EXPECT_TRUE(multitasker.sliceCallWorks());
  }
}

TEST(DetectMultitasker, DoubleDosAnsweringTwoGetsTheFollowUpCall) {
  for (int al : {1, 2}) {
    SimDos dos;
    AnswerWith(dos, {{0x21, 0xE400, static_cast<std::uint16_t>(al)}});
    Multitasker multitasker(dos);
    multitasker.DetectMultitasker();
    EXPECT_EQ(multitasker.kind(), MultitaskerKind::DoubleDos);
    EXPECT_EQ(dos.CountInterrupts(0x21, 0xE400), 2);
    EXPECT_EQ(dos.CountInterrupts(0x21, 0xEA00), al == 2 ? 1 : 0);
  }
}

TEST(ReleaseTimeSlice, PlainDosFallsBackToInt28ForGood) {
  SimDos dos;
  Multitasker multitasker(dos);
  multitasker.DetectMultitasker();
  // Drops the calls detection made, so the counts cover releases alone: one unanswered int 2Fh
  // try, then int 28h three times, 4 in all.
  dos.ClearInterrupts();
  multitasker.ReleaseTimeSlice();
  EXPECT_FALSE(multitasker.sliceCallWorks());
  multitasker.ReleaseTimeSlice();
  multitasker.ReleaseTimeSlice();
  EXPECT_EQ(dos.CountInterrupts(0x2F, 0x1680), 1);
  EXPECT_EQ(dos.CountInterrupts(0x28), 3);
  EXPECT_EQ(dos.interrupts().size(), 4u);
}

TEST(ReleaseTimeSlice, EachKindUsesItsOwnCall) {
  struct Case {
    std::vector<Answer> answers;
    std::uint8_t number;
    std::uint16_t ax;
  };
  const Case cases[] = {
      {{{0x21, 0x2B01, 0x2B00}}, 0x15, 0x1000},
      {{{0x21, 0xE400, 0x0001}}, 0x21, 0xEE01},
      // Windows answers the release call, so int 28h is never needed.
      {{{0x2F, 0x1600, 0x0A03}, {0x2F, 0x1680, 0x0000}}, 0x2F, 0x1680},
  };
  for (const Case& c : cases) {
    SimDos dos;
    AnswerWith(dos, c.answers);
    Multitasker multitasker(dos);
    multitasker.DetectMultitasker();
    dos.ClearInterrupts();
    multitasker.ReleaseTimeSlice();
    multitasker.ReleaseTimeSlice();
    // Two calls of the right kind and two in all leave no room for a fallback, even for the first
    // two kinds, whose release call has no scripted reply.
    EXPECT_EQ(dos.CountInterrupts(c.number, c.ax), 2);
    EXPECT_EQ(dos.interrupts().size(), 2u);
    EXPECT_TRUE(multitasker.sliceCallWorks());
  }
}

// Plain DOS, with the int 2Fh fallback already settled.
struct Waiter {
  TracingDos dos;
  Multitasker multitasker{dos};
  // The order matters. The release uses up the one int 2Fh try, so each later release is a single
  // 'R'; the method is set after detection, which resets it to 0; the trace is emptied last.
  explicit Waiter(int method) {
    multitasker.DetectMultitasker();
    multitasker.ReleaseTimeSlice();
    multitasker.SetDelayMethod(static_cast<std::uint8_t>(method));
    dos.trace.clear();
  }
};

TEST(WaitTicks, NoMoreThanOneReleaseAndOneReadAfterTheEdgeForNAtMostZero) {
  for (int method : {0, 1, 2}) {
    for (int n : {0, -5}) {
      Waiter w(method);
      w.multitasker.WaitTicks(static_cast<std::int16_t>(n));
      const std::string& t = w.dos.trace;
      // A tick edge shows only between two readings, so the shortest trace is "rrRr". In "rrrRr",
      // size 5, the first 'R' sits at 3 = 5 - 2, so it is also the sole one.
      ASSERT_GE(t.size(), 4u);
      EXPECT_EQ(t.substr(t.size() - 2), "Rr") << method;
      EXPECT_EQ(t.find('R'), t.size() - 2) << method << " " << t;
    }
  }
}

TEST(WaitTicks, UnknownMethodReturnsAtOnce) {
  for (int method : {3, 255}) {
    Waiter w(method);
    w.multitasker.WaitTicks(9);
    EXPECT_EQ(w.dos.trace, "");
  }
}

TEST(WaitTicks, EachMethodWaitsAboutNTicksReleasingBeforeEveryLaterReading) {
  for (int method : {0, 1, 2}) {
    for (int n : {1, 9, 36}) {
      Waiter w(method);
      std::uint64_t start = w.dos.microsOfDay();
      w.multitasker.WaitTicks(static_cast<std::int16_t>(n));
      double waited = Ticks(w.dos.microsOfDay() - start);
      EXPECT_GE(waited, n - 1.0) << method << " " << n;
      EXPECT_LE(waited, n + 2.0) << method << " " << n;
      // Only the wait for the first edge reads without releasing.
      const std::string& t = w.dos.trace;
      std::size_t firstRelease = t.find('R');
      // Without an 'R' the loop below would start at npos, run zero times and pass unnoticed.
      ASSERT_NE(firstRelease, std::string::npos);
      for (std::size_t i = firstRelease; i < t.size(); i += 2) {
        EXPECT_EQ(t.substr(i, 2), "Rr") << method << " " << t;
      }
    }
  }
}

// A second stop request ends a wait that may end early at once, whichever
// clock it watches; one request lets it run its course.
TEST(WaitTicks, SecondStopRequestEndsAWaitAtOnce) {
  struct Case {
    int requestsBefore;   // made before the wait
    int requestsAtThird;  // made during the third release
    bool completes;
    int releases;  // -1: as many as the whole wait takes
  };
  // The sum of both counts decides: with two requests the wait ends before a fourth release, or
  // before the first if both came earlier; with one it runs on.
  const Case cases[] = {
      {0, 1, true, -1},
      {0, 2, false, 3},
      {1, 1, false, 3},
      {2, 0, false, 0},
  };
  for (int method : {0, 1, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(method) + " " +
                   std::to_string(c.requestsBefore) + "+" +
                   std::to_string(c.requestsAtThird));
      Waiter w(method);
      for (int i = 0; i < c.requestsBefore; ++i) w.dos.RequestStop("SIGTERM");
      int releases = 0;
      w.dos.SetInterruptHandler([&](std::uint8_t number, Registers&) {
        if (number == 0x28 && ++releases == 3) {
          for (int i = 0; i < c.requestsAtThird; ++i) {
            w.dos.RequestStop("SIGTERM");
          }
        }
        return false;
      });
      const std::uint64_t start = w.dos.microsOfDay();
      EXPECT_EQ(w.multitasker.WaitTicksUnlessUrgent(36), c.completes);
      if (c.releases >= 0) {
        EXPECT_EQ(releases, c.releases);
      } else {
        EXPECT_GE(Ticks(w.dos.microsOfDay() - start), 35.0);
      }
    }
  }
}

TEST(WaitTicks, WaitsAcrossMidnightOrLowWordWrapStillTakeAboutNTicks) {
  struct Case {
    std::uint8_t method;
    DosTime start;
    std::uint8_t dayAfter;
  };
  // Nine ticks last about 0.49 s, so a start 0.2 s before midnight, or 0.39 s before the wrap,
  // puts the jump inside the wait.
  const Case cases[] = {
      {2, {23, 59, 59, 80}, 5},
      {0, {23, 59, 59, 80}, 5},
      {1, {23, 59, 59, 80}, 5},
      // The low word of the count passes 65535 at about 00:59:59.6.
      {0, {0, 59, 59, 20}, 4},
  };
  for (const Case& c : cases) {
    Waiter w(c.method);
    w.dos.SetDateTime({1991, 7, 4}, c.start);
    std::uint64_t start = w.dos.microsOfDay();
    // Turns the "endless wait" exception into a failure that names the method; int{} makes the
    // byte print as a number.
    ASSERT_NO_THROW(w.multitasker.WaitTicks(9)) << int{c.method};
    std::uint64_t end = w.dos.microsOfDay();
    // microsOfDay starts over at midnight: 86399.8 s to 0.3 s becomes 86400.3 - 86399.8 = 0.5 s.
    // The ull keeps the product out of 32 bits.
    if (end < start) end += 86400ull * 1000000;
    double waited = Ticks(end - start);
    EXPECT_GE(waited, 8.0) << int{c.method};
    // The BIOS day is 1573040 ticks, 2.4 fewer than the clock's day holds,
    // so a wait through midnight may take those few ticks longer.
    EXPECT_LE(waited, 13.5) << int{c.method};
    // Exactly one day on, whoever noticed midnight.
    EXPECT_EQ(w.dos.GetDate().day, c.dayAfter) << int{c.method};
    EXPECT_EQ(w.dos.GetDate().month, 7);
  }
}

TEST(AdvanceDosDate, MovesOnOneDayWithTheFebruaryOfTheYear) {
  struct Case {
    DosDate before;
    DosDate after;
  };
  // February 1991 comes right after February 1992, so a length of 29 kept from the first case
  // would give 29 February 1991.
  const Case cases[] = {
      {{1992, 2, 28}, {1992, 2, 29}}, {{1991, 2, 28}, {1991, 3, 1}},
      {{1992, 2, 29}, {1992, 3, 1}},  {{1991, 12, 31}, {1992, 1, 1}},
      {{1991, 4, 30}, {1991, 5, 1}},  {{1991, 7, 4}, {1991, 7, 5}},
  };
  // One multitasker for all: February is rewritten every time.
  SimDos dos;
  Multitasker multitasker(dos);
  for (const Case& c : cases) {
    // Noon keeps midnight far off, so the date moves by AdvanceDosDate alone.
    dos.SetDateTime(c.before, {12, 0, 0, 0});
    multitasker.AdvanceDosDate();
    DosDate date = dos.GetDate();
    EXPECT_EQ(date.year, c.after.year);
    EXPECT_EQ(date.month, c.after.month);
    EXPECT_EQ(date.day, c.after.day);
  }
}

}  // namespace
}  // namespace veltar::dos
