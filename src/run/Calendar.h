// Dates: the host's 3-byte PackedDate, DayNumbers (days since the end of
// 1986) for comparing, and SerialDays (days since the end of 1979, through
// the Julian-day formulas) for moving a date ahead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bbsdata/RecordImage.h"
#include "dos/Dos.h"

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
// The day after `date` (a real calendar day).
dos::DosDate NextDay(const dos::DosDate& date);
// As stored in a PackedDate: year byte = year - 1900.
PackedDate PackDate(const dos::DosDate& date);

PackedDate TodayPacked(dos::Dos& dos);  // year byte = year - 1900
PackedTime NowPacked(dos::Dos& dos);
void ZeroPad(std::string& text);
// Month-day-year (flag 0) or day/month/year; the year in two digits.
std::string FormatPackedDate(PackedDate date, std::uint8_t dateFormatFlag);
// 1 for 1 January 1987; 0 for no date. Year byte 87.. is 1900 + byte,
// below 87 is 2000 + byte; month or day 0, or a month above 12, is no date.
// Exact Gregorian days over the whole range (1987 to 2155).
std::int32_t ToDayNumber(PackedDate date);
std::int32_t DaysBetween(PackedDate a, PackedDate b);
// SerialDays are not reduced to 16 bits, so dates past 16 September 2069
// stay in the future.
std::int32_t SerialFromDate(std::int32_t month, std::int32_t day,
                            std::int32_t year);
std::int32_t ParseDateToSerial(std::string_view text);
std::string SerialToDateText(std::int32_t serial);
double FloorReal(double x);

}  // namespace veltar::run
