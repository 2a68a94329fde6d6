// Calendar days as the DOS date counts them: month lengths and the step to
// the next day. The one day stepper of the program: the simulated clock's
// midnights, the multitasker's own date moves and the run's day-by-day
// walks all go through NextDay.
#pragma once

#include "dos/Dos.h"

namespace veltar::dos {

// Which years have a 29 February.
enum class LeapYears : std::uint8_t {
  Gregorian,   // every fourth, but not a century unless divisible by 400
  EveryFourth  // every year divisible by 4, 2100 too (the host's own rule)
};

// Days in a month of a year; 0 for a month outside 1..12.
unsigned DaysInMonth(unsigned year, unsigned month,
                     LeapYears rule = LeapYears::Gregorian);

// The day after `date`: a day past its month's length (or any day of a
// month outside 1..12) moves on to the 1st of the next month, and a month
// past 12 to January of the next year. Nothing is validated.
DosDate NextDay(const DosDate& date, LeapYears rule = LeapYears::Gregorian);

}  // namespace veltar::dos
