/*
 * Checks the date arithmetic of NextDay and DaysInMonth against fixed dates under two leap rules,
 * which part ways in century years such as 1900 and 2100, and pins what both give for months and
 * days that do not exist.
 */
#include <gtest/gtest.h>

#include "dos/DosDates.h"

namespace veltar::dos {
namespace {

struct Step {
  DosDate from;
  LeapYears rule;
  DosDate to;
};

bool Same(const DosDate& a, const DosDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

// 2100 divides by 100 but not by 400, so 28 February leads to 1 March under Gregorian and to the
// 29th under EveryFourth; 2000 divides by 400 and keeps its 29th under Gregorian. Month 13 rolls
// into the next year as December does, and day 0 simply becomes day 1.
TEST(DosDatesTest, NextDayByEachLeapRule) {
  constexpr auto kG = LeapYears::Gregorian;
  constexpr auto kF = LeapYears::EveryFourth;
  const Step steps[] = {
      {{2026, 3, 14}, kG, {2026, 3, 15}},
      {{2026, 4, 30}, kG, {2026, 5, 1}},
      {{2026, 12, 31}, kG, {2027, 1, 1}},
      {{2024, 2, 28}, kG, {2024, 2, 29}},
      {{2023, 2, 28}, kG, {2023, 3, 1}},
      {{2000, 2, 28}, kG, {2000, 2, 29}},
      {{2100, 2, 28}, kG, {2100, 3, 1}},
      {{2100, 2, 28}, kF, {2100, 2, 29}},
      {{2100, 2, 29}, kF, {2100, 3, 1}},
      {{2023, 2, 28}, kF, {2023, 3, 1}},
      // Nothing is validated: a day past the month's end and a month
      // outside 1..12 move on to the next month's 1st.
      {{2026, 4, 31}, kG, {2026, 5, 1}},
      {{2026, 0, 9}, kG, {2026, 1, 1}},
      {{2026, 13, 9}, kF, {2027, 1, 1}},
      {{2026, 6, 0}, kG, {2026, 6, 1}},
  };
  for (const Step& step : steps) {
    const DosDate next = NextDay(step.from, step.rule);
    EXPECT_TRUE(Same(next, step.to))
        << step.from.year << "-" << int{step.from.month} << "-"
        << int{step.from.day} << " gave " << next.year << "-" << int{next.month}
        << "-" << int{next.day};
  }
}

TEST(DosDatesTest, DaysInMonth) {
  EXPECT_EQ(DaysInMonth(2026, 1), 31u);
  EXPECT_EQ(DaysInMonth(2026, 4), 30u);
  EXPECT_EQ(DaysInMonth(1900, 2), 28u);
  // 1900 divides by 4, which is all this rule asks; the call above, without a rule, gets the
  // Gregorian 28.
  EXPECT_EQ(DaysInMonth(1900, 2, LeapYears::EveryFourth), 29u);
  // A month outside 1..12 has no days, so 0 is the answer to expect, not an error.
  EXPECT_EQ(DaysInMonth(2026, 0), 0u);
  EXPECT_EQ(DaysInMonth(2026, 13), 0u);
}

}  // namespace
}  // namespace veltar::dos
