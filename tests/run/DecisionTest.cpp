// The one rule of what tonight does with a user, as the walk, the preview
// and veltar-bbs users all take it.
#include <gtest/gtest.h>

#include <optional>

#include "run/Decision.h"
#include "simdos/SimDos.h"

namespace veltar::run {
namespace {

RunSettings Counts(std::int32_t first, std::int32_t second) {
  RunSettings settings;
  settings.warningDays1 = first;
  settings.warningDays2 = second;
  return settings;
}

TEST(DecisionTest, DecideTonight) {
  const RunSettings counts71 = Counts(7, 1);
  const RunSettings counts07 = Counts(0, 7);
  const RunSettings wide = Counts(40000, -40000);
  struct Case {
    const char* what;
    dos::DosDate today;
    PackedDate expires;
    const RunSettings* settings;
    UserDecision expected;
  };
  const Case cases[] = {
      {"7 days",
       {2026, 3, 10},
       {126, 3, 17},
       &counts71,
       {true, 7, true, false}},
      {"1 day", {2026, 3, 10}, {126, 3, 11}, &counts71, {true, 1, true, false}},
      {"3 days",
       {2026, 3, 10},
       {126, 3, 13},
       &counts71,
       {true, 3, false, false}},
      {"today", {2026, 3, 10}, {126, 3, 10}, &counts71, {true, 0, false, true}},
      {"today, count 0",
       {2026, 3, 10},
       {126, 3, 10},
       &counts07,
       {true, 0, true, true}},
      {"passed",
       {2026, 3, 10},
       {126, 3, 9},
       &counts71,
       {true, -1, false, false}},
      {"no date", {2026, 3, 10}, {0, 0, 0}, &counts71, {}},
      {"across a leap day",
       {2028, 2, 27},
       {128, 3, 1},
       &counts71,
       {true, 3, false, false}},
      // A year byte that wrapped still names its own year.
      {"two-digit year",
       {2026, 3, 10},
       {26, 3, 11},
       &counts71,
       {true, 1, true, false}},
      {"counts beyond 16 bits",
       {1987, 1, 1},
       {196, 7, 7},
       &wide,
       {true, 40000, false, false}},
      // No VELTAR.CFG: the run stops before its walk.
      {"no settings",
       {2026, 3, 10},
       {126, 3, 10},
       nullptr,
       {true, 0, false, false}},
      // Outside the run's years nothing is counted at all.
      {"before the run's years", {1986, 12, 31}, {86, 12, 31}, &counts71, {}},
      {"after the run's years", {2156, 1, 1}, {0, 1, 1}, &counts07, {}},
  };
  dos::SimDos dos;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunDate today = DateOfRun(c.today, dos);
    const UserDecision d = DecideTonight(c.expires, today, c.settings);
    EXPECT_EQ(d.hasDate, c.expected.hasDate);
    EXPECT_EQ(d.daysLeft, c.expected.daysLeft);
    EXPECT_EQ(d.notice, c.expected.notice);
    EXPECT_EQ(d.expire, c.expected.expire);
  }
}

// An account past its day is overdue, and left alone unless the night is
// to expire it: with the rest of the night's work, or alone on a night done
// already (where no notice goes out again).
TEST(DecisionTest, OverdueAccounts) {
  const RunSettings counts71 = Counts(7, 1);
  const RunSettings countsMinus = Counts(-3, 7);
  struct Case {
    const char* what;
    PackedDate expires;
    const RunSettings* settings;
    OverdueRule rule;
    bool overdue, notice, expire;
  };
  const Case cases[] = {
      {"passed, left",
       {126, 3, 7},
       &counts71,
       OverdueRule::kLeave,
       true,
       false,
       false},
      {"passed, expired",
       {126, 3, 7},
       &counts71,
       OverdueRule::kExpire,
       true,
       false,
       true},
      {"passed, alone",
       {126, 3, 7},
       &counts71,
       OverdueRule::kExpireOnly,
       true,
       false,
       true},
      // A negative count still warns as it always did.
      {"passed, warned",
       {126, 3, 7},
       &countsMinus,
       OverdueRule::kExpire,
       true,
       true,
       true},
      {"today, alone",
       {126, 3, 10},
       &counts71,
       OverdueRule::kExpireOnly,
       false,
       false,
       false},
      {"7 days, alone",
       {126, 3, 17},
       &counts71,
       OverdueRule::kExpireOnly,
       false,
       false,
       false},
      {"7 days",
       {126, 3, 17},
       &counts71,
       OverdueRule::kExpire,
       false,
       true,
       false},
      {"today",
       {126, 3, 10},
       &counts71,
       OverdueRule::kExpire,
       false,
       false,
       true},
      {"no date",
       {0, 0, 0},
       &counts71,
       OverdueRule::kExpire,
       false,
       false,
       false},
      // Without VELTAR.CFG the days are counted: overdue all the same.
      {"no settings",
       {126, 3, 7},
       nullptr,
       OverdueRule::kExpire,
       true,
       false,
       false},
  };
  dos::SimDos dos;
  const RunDate today = DateOfRun(dos::DosDate{2026, 3, 10}, dos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const UserDecision d = DecideTonight(c.expires, today, c.settings, c.rule);
    EXPECT_EQ(d.overdue, c.overdue);
    EXPECT_EQ(d.notice, c.notice);
    EXPECT_EQ(d.expire, c.expire);
  }
}

// The given date wins over the clock, which is read only without one.
TEST(DecisionTest, DateOfRun) {
  dos::SimDos dos;
  dos.SetDateTime({2026, 12, 24}, {8, 0, 0, 0});
  const RunDate given = DateOfRun(dos::DosDate{1991, 7, 4}, dos);
  EXPECT_EQ(given.date.year, 1991);
  EXPECT_EQ(given.packed.year, 91);
  EXPECT_TRUE(given.inRange);
  const RunDate clock = DateOfRun(std::nullopt, dos);
  EXPECT_EQ(clock.date.year, 2026);
  EXPECT_EQ(clock.date.day, 24);
  EXPECT_EQ(clock.packed.year, 126);
  EXPECT_TRUE(clock.inRange);
}

}  // namespace
}  // namespace veltar::run
