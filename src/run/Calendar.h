// Dates: the host's 3-byte PackedDate, DayNumbers (days since the end of
// 1986) for comparing, and SerialDays (days since the end of 1979, through
// the Julian-day formulas) for moving a date ahead.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bbsdata/RecordImage.h"
#include "dos/Dos.h"
#include "dos/DosDates.h"

namespace veltar::run {

using bbsdata::PackedDate;
using bbsdata::PackedTime;

// The years a run may take as today: from the first year a DayNumber counts
// to the last a year byte (year - 1900) can hold.
inline constexpr std::int32_t kFirstRunYear = 1987;
inline constexpr std::int32_t kLastRunYear = 2155;

std::int32_t DaysInMonth(std::int32_t year, std::int32_t month);
// A real calendar day within kFirstRunYear..kLastRunYear.
bool IsRunDate(const dos::DosDate& date);

// A calendar date written YYYY-MM-DD, from 1987-01-01 to 2155-12-31 (the
// years a PackedDate of the host can hold), as both programs' --date takes
// it. nullopt and *error otherwise.
[[nodiscard]] std::optional<dos::DosDate> ParseRunDate(std::string_view text,
                                                       std::string* error);
// The day after `date` (a real calendar day): the DOS layer's one stepper.
using dos::NextDay;
// As stored in a PackedDate: year byte = year - 1900.
PackedDate PackDate(const dos::DosDate& date);
// YYYY-MM-DD.
std::string IsoDate(const dos::DosDate& date);
// Days from `from` to `to` (negative when `to` comes first); both run dates.
std::int32_t DaysFrom(const dos::DosDate& from, const dos::DosDate& to);
// A stored date as YYYY-MM-DD (year bytes below 87 count from 2000, as
// everywhere a date is compared).
std::string IsoPackedDate(PackedDate date);

PackedDate TodayPacked(dos::Dos& dos);  // year byte = year - 1900
PackedTime NowPacked(dos::Dos& dos);
void ZeroPad(std::string& text);
// Month-day-year (flag 0) or day/month/year; the year in two digits.
std::string FormatPackedDate(PackedDate date, std::uint8_t dateFormatFlag);
namespace calendar_detail {

// Days before each month in a common year.
inline constexpr std::array<std::int32_t, 13> kDaysBeforeMonth = {
    0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

constexpr bool IsLeapYear(std::int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Leap years from year 1 up to and including `year` (year >= 1).
constexpr std::int32_t LeapYearsThrough(std::int32_t year) {
  return year / 4 - year / 100 + year / 400;
}

// Per year byte: the days from the end of 1986 to the end of the year before,
// and whether the year is a leap year.
struct YearStart {
  std::int32_t daysBefore = 0;
  bool leap = false;
};

constexpr std::array<YearStart, 256> MakeYearStarts() {
  std::array<YearStart, 256> starts{};
  for (std::int32_t byte = 0; byte < 256; ++byte) {
    // Bytes below 87 come from data written with the year modulo 100.
    const std::int32_t year = byte >= 87 ? 1900 + byte : 2000 + byte;
    starts[static_cast<std::size_t>(byte)] = {
        365 * (year - kFirstRunYear) + LeapYearsThrough(year - 1) -
            LeapYearsThrough(kFirstRunYear - 1),
        IsLeapYear(year)};
  }
  return starts;
}

inline constexpr std::array<YearStart, 256> kYearStarts = MakeYearStarts();

}  // namespace calendar_detail

// 1 for 1 January 1987; 0 for no date. Year byte 87.. is 1900 + byte,
// below 87 is 2000 + byte; month or day 0, or a month above 12, is no date.
// Exact Gregorian days over the whole range (1987 to 2155). Inline, with the
// year arithmetic in a table made at compile time: the scan works out a day
// number for every user.
inline std::int32_t ToDayNumber(PackedDate date) {
  if (date.month < 1 || date.month > 12 || date.day == 0) return 0;
  const calendar_detail::YearStart& start =
      calendar_detail::kYearStarts[date.year];
  const std::int32_t leapDayThisYear = date.month > 2 && start.leap ? 1 : 0;
  // The day is not checked against the month's length: a day past the end
  // runs on into the next month, as the host's own arithmetic does.
  return start.daysBefore + calendar_detail::kDaysBeforeMonth[date.month - 1] +
         leapDayThisYear + date.day;
}
std::int32_t DaysBetween(PackedDate a, PackedDate b);
// SerialDays are not reduced to 16 bits, so dates past 16 September 2069
// stay in the future.
std::int32_t SerialFromDate(std::int32_t month, std::int32_t day,
                            std::int32_t year);
[[nodiscard]] std::int32_t ParseDateToSerial(std::string_view text);
std::string SerialToDateText(std::int32_t serial);
double FloorReal(double x);

}  // namespace veltar::run
