#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "run/Calendar.h"
#include "simdos/SimDos.h"

namespace veltar::run {
namespace {

// An independent calendar for the cross-checks: a date stepped day by day
// with the Gregorian month lengths.
struct Civil {
  int year;
  int month;
  int day;
};

bool Leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int MonthLength(int year, int month) {
  static const int kLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && Leap(year) ? 29 : kLength[month - 1];
}

Civil NextDay(Civil date) {
  if (++date.day > MonthLength(date.year, date.month)) {
    date.day = 1;
    if (++date.month > 12) {
      date.month = 1;
      ++date.year;
    }
  }
  return date;
}

std::string Text(Civil date) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", date.month, date.day,
                date.year);
  return text;
}

PackedDate Packed(int yearByte, int month, int day) {
  return {static_cast<std::uint8_t>(yearByte), static_cast<std::uint8_t>(month),
          static_cast<std::uint8_t>(day)};
}

// The host's own 16-bit day count, good for 1987 to 28 February 2100.
int HostDayNumber(int yearByte, int month, int day) {
  static const int kBefore[] = {0,   31,  59,  90,  120, 151,
                                181, 212, 243, 273, 304, 334};
  const int a = yearByte - 87;
  return kBefore[month - 1] + 365 * a + day + (month + 12 * a + 33) / 48;
}

TEST(CalendarTest, DayNumbersOfSingleDates) {
  struct Case {
    PackedDate date;
    std::int32_t expected;
  };
  const Case cases[] = {
      {Packed(87, 1, 1), 1},
      {Packed(88, 2, 29), 425},
      {Packed(88, 3, 1), 426},
      {Packed(0, 0, 0), 0},
      // 13 years of 365 days and the leap days of 1988, 1992 and 1996.
      {Packed(100, 1, 1), 4749},
      {Packed(0, 1, 1), 4749},
      {Packed(99, 12, 31), 4748},
      // No date: month or day 0, month outside the year.
      {Packed(126, 0, 5), 0},
      {Packed(126, 5, 0), 0},
      {Packed(91, 13, 1), 0},
      {Packed(91, 255, 1), 0},
      {Packed(255, 0, 0), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToDayNumber(c.date), c.expected)
        << int{c.date.year} << "/" << int{c.date.month} << "/"
        << int{c.date.day};
  }
  // Both ways of writing 2026 are the same day.
  EXPECT_EQ(ToDayNumber(Packed(126, 12, 22)), ToDayNumber(Packed(26, 12, 22)));
  EXPECT_GT(ToDayNumber(Packed(126, 12, 22)), 0);
}

// Every day from 1987 to 2155: consecutive DayNumbers that agree with the
// SerialDay count, with both year encodings from 2000 to 2086, and with the
// host's own formula as far as it is right.
TEST(CalendarTest, DayNumbersAgreeWithSerialDaysEveryDay) {
  const std::int32_t serialOrigin = SerialFromDate(12, 31, 1986);
  std::int32_t expected = 1;
  int mismatches = 0;
  for (Civil d{1987, 1, 1}; d.year <= 2155; d = NextDay(d), ++expected) {
    const PackedDate date = Packed(d.year - 1900, d.month, d.day);
    const std::int32_t n = ToDayNumber(date);
    bool ok = n == expected &&
              n == SerialFromDate(d.month, d.day, d.year) - serialOrigin;
    if (d.year >= 2000 && d.year <= 2086) {
      ok = ok && ToDayNumber(Packed(d.year - 2000, d.month, d.day)) == n;
    }
    if (d.year < 2100 || (d.year == 2100 && d.month <= 2)) {
      ok = ok && HostDayNumber(d.year - 1900, d.month, d.day) == n;
    }
    if (!ok && ++mismatches <= 5) ADD_FAILURE() << Text(d) << " gave " << n;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(ToDayNumber(Packed(255, 12, 31)), expected - 1);
  // The host formula counts 2100 as a leap year; the real calendar does not.
  EXPECT_EQ(ToDayNumber(Packed(200, 3, 1)) - ToDayNumber(Packed(200, 2, 28)),
            1);
}

TEST(CalendarTest, DaysBetween) {
  struct Case {
    PackedDate a;
    PackedDate b;
    std::int32_t expected;
  };
  const Case cases[] = {
      {Packed(91, 7, 4), Packed(91, 7, 4), 0},
      {Packed(91, 7, 5), Packed(91, 7, 4), 1},
      {Packed(91, 7, 3), Packed(91, 7, 4), -1},
      {Packed(92, 3, 1), Packed(92, 2, 28), 2},
      {Packed(100, 1, 1), Packed(99, 12, 31), 1},
      {Packed(0, 1, 1), Packed(99, 12, 31), 1},
      {Packed(99, 12, 31), Packed(100, 1, 1), -1},
      {Packed(126, 12, 29), Packed(26, 12, 22), 7},
      {Packed(170, 1, 1), Packed(169, 12, 31), 1},
      // 16 September 2069 to 17 September 2069: where a 16-bit SerialDay
      // would wrap, DayNumbers go on.
      {Packed(169, 9, 17), Packed(169, 9, 16), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DaysBetween(c.a, c.b), c.expected)
        << int{c.a.year} << "/" << int{c.a.month} << "/" << int{c.a.day};
  }
  // A span longer than 16 bits hold.
  EXPECT_EQ(DaysBetween(Packed(255, 12, 31), Packed(87, 1, 1)),
            SerialFromDate(12, 31, 2155) - SerialFromDate(1, 1, 1987));
  EXPECT_GT(DaysBetween(Packed(255, 12, 31), Packed(87, 1, 1)), 32767);
}

// Every day from 1880 to 2399: SerialDays count on by one from 31 December
// 1979 (0) without a wrap, and turn back into their own date text.
TEST(CalendarTest, SerialDaysRoundTripEveryDay) {
  EXPECT_EQ(SerialFromDate(12, 31, 1979), 0);
  EXPECT_EQ(SerialFromDate(1, 1, 1980), 1);
  std::int32_t expected = SerialFromDate(1, 1, 1880);
  int mismatches = 0;
  for (Civil d{1880, 1, 1}; d.year < 2400; d = NextDay(d), ++expected) {
    const std::int32_t serial = SerialFromDate(d.month, d.day, d.year);
    const std::string text = SerialToDateText(serial);
    if ((serial != expected || text != Text(d)) && ++mismatches <= 5) {
      ADD_FAILURE() << Text(d) << " gave " << serial << " and " << text;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(SerialFromDate(9, 16, 2069), 32767);
  EXPECT_EQ(SerialFromDate(9, 17, 2069), 32768);
}

TEST(CalendarTest, SerialDayTexts) {
  EXPECT_EQ(SerialToDateText(1), "01/01/1980");
  EXPECT_EQ(SerialToDateText(0), "12/31/1979");
  EXPECT_EQ(SerialToDateText(-32768), "04/13/1890");
  EXPECT_EQ(SerialToDateText(32768), "09/17/2069");
  EXPECT_EQ(SerialToDateText(SerialFromDate(2, 29, 1992)), "02/29/1992");
  EXPECT_EQ(SerialToDateText(SerialFromDate(3, 1, 1992)), "03/01/1992");
}

TEST(CalendarTest, ParseDateToSerial) {
  struct Case {
    const char* text;
    std::int32_t month, day, year;
  };
  const Case cases[] = {
      {"7/4/1991", 7, 4, 1991},
      {"7/4/91", 7, 4, 1991},  // two-digit year in the 1900s
      {"7-4-1991", 7, 4, 1991},
      {"07/04/1991", 7, 4, 1991},
      {"12/22/2026", 12, 22, 2026},
      {"1/31/1992", 1, 31, 1992},
      {"7/4/1991xyz", 7, 4, 1991},  // only the first 10 characters
      {"7/4/19910", 7, 4, 1991},    // a part keeps its first 4
      {"$7/4/1991", 7, 4, 1991},
      // Cut to "00007/4/19": the month keeps "0000", and the year "19"
      // gets its prefix.
      {"00007/4/1991", 0, 4, 1919},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDateToSerial(c.text), SerialFromDate(c.month, c.day, c.year))
        << c.text;
  }
}

// The new expiration date: today's SerialDay plus the extension, as text.
TEST(CalendarTest, ExtensionDateMath) {
  struct Case {
    const char* today;
    std::int32_t extension;
    const char* expected;
  };
  const Case cases[] = {
      {"7/4/1991", 30, "08/03/1991"}, {"1/31/1992", 29, "02/29/1992"},
      {"7/4/1991", 0, "07/04/1991"},  {"12/31/1999", 1, "01/01/2000"},
      {"9/16/2069", 1, "09/17/2069"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SerialToDateText(ParseDateToSerial(c.today) + c.extension),
              c.expected)
        << c.today << " + " << c.extension;
  }
  // The largest extension from a date past 2069 stays in the future.
  Civil later{2026, 12, 22};
  for (int i = 0; i < 65535; ++i) later = NextDay(later);
  EXPECT_EQ(SerialToDateText(ParseDateToSerial("12/22/2026") + 65535),
            Text(later));
}

TEST(CalendarTest, FormatPackedDate) {
  struct Case {
    PackedDate date;
    std::uint8_t flag;
    const char* expected;
  };
  const Case cases[] = {
      {Packed(91, 12, 25), 0, "12-25-91"},
      {Packed(91, 12, 25), 1, "25/12/91"},
      {Packed(91, 7, 5), 0, " 7-05-91"},
      {Packed(91, 7, 5), 1, " 5/07/91"},
      {Packed(91, 7, 5), 255, " 5/07/91"},
      {Packed(126, 12, 22), 0, "12-22-26"},
      {Packed(26, 12, 22), 0, "12-22-26"},
      {Packed(100, 1, 1), 0, " 1-01-00"},
      {Packed(105, 3, 9), 1, " 9/03/05"},
      {Packed(255, 10, 10), 0, "10-10-55"},
      {Packed(0, 0, 0), 0, " 0-00-00"},
      {Packed(91, 123, 5), 0, "123-05-91"},
      {Packed(91, 1, 200), 1, "200/01/91"},
      {Packed(91, 1, 200), 0, " 1-200-91"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatPackedDate(c.date, c.flag), c.expected)
        << int{c.date.year} << "/" << int{c.date.month} << "/"
        << int{c.date.day} << " flag " << int{c.flag};
  }
}

TEST(CalendarTest, SmallHelpers) {
  std::string text = " 7 5x ";
  ZeroPad(text);
  EXPECT_EQ(text, "0705x0");

  struct Case {
    double x, expected;
  };
  const Case cases[] = {{2.5, 2},
                        {-2.5, -3},
                        {-3, -3},
                        {0, 0},
                        {-0.1, -1},
                        {1e9 + 0.5, 1e9},
                        {-1e9 - 0.5, -1e9 - 1}};
  for (const Case& c : cases) EXPECT_EQ(FloorReal(c.x), c.expected) << c.x;
}

TEST(CalendarTest, ClockReadings) {
  dos::SimDos sim;
  struct Case {
    dos::DosDate date;
    PackedDate expected;
  };
  const Case cases[] = {
      {{1991, 7, 4}, Packed(91, 7, 4)},
      {{1999, 12, 31}, Packed(99, 12, 31)},
      {{2000, 1, 1}, Packed(100, 1, 1)},
      {{2026, 12, 22}, Packed(126, 12, 22)},
  };
  for (const Case& c : cases) {
    sim.SetDateTime(c.date, {13, 45, 59, 99});
    EXPECT_EQ(TodayPacked(sim), c.expected) << c.date.year;
    EXPECT_NE(ToDayNumber(TodayPacked(sim)), 0) << c.date.year;
  }
  sim.SetDateTime({2026, 12, 22}, {13, 45, 59, 99});
  EXPECT_EQ(NowPacked(sim), (PackedTime{13, 45}));
  // The clock is read on every call.
  sim.SetDateTime({2026, 12, 23}, {0, 1, 0, 0});
  EXPECT_EQ(TodayPacked(sim), Packed(126, 12, 23));
  EXPECT_EQ(NowPacked(sim), (PackedTime{0, 1}));
}

}  // namespace
}  // namespace veltar::run
