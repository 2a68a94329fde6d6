/*
 * Looks month lengths up in a table, adjusting February for the chosen leap rule, and uses them to
 * step a date by one day.
 */
#include "dos/DosDates.h"

namespace veltar::dos {

unsigned DaysInMonth(unsigned year, unsigned month, LeapYears rule) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30,
                                         31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2) {
    bool leap = year % 4 == 0;
    if (rule == LeapYears::Gregorian) {
      leap = leap && (year % 100 != 0 || year % 400 == 0);
    }
    if (leap) return 29;
  }
  return kDays[month - 1];
}

DosDate NextDay(const DosDate& date, LeapYears rule) {
  unsigned day = date.day + 1u;
  unsigned month = date.month;
  unsigned year = date.year;
  // From 28 February 2100, day 29 exceeds the Gregorian 28 and becomes 1 March; under EveryFourth
  // it fits and stays 29 February.
  if (day > DaysInMonth(year, month, rule)) {
    day = 1;
    ++month;
    if (month > 12) {
      month = 1;
      ++year;
    }
  }
  return DosDate{static_cast<std::uint16_t>(year),
                 static_cast<std::uint8_t>(month),
                 static_cast<std::uint8_t>(day)};
}

}  // namespace veltar::dos
