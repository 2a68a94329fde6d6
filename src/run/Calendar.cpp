/*
 * Converts calendar dates between the DOS clock's form, the packed record form, text and two
 * running day counts. Text is checked by ParseRunDate or read leniently by ParseDateToSerial.
 * DaysFrom and DaysBetween subtract day numbers, while SerialFromDate and SerialToDateText undo
 * each other for real dates, so a date moves by adding days to its serial. The two counts must not
 * be mixed: 1 January 1987 is day number 1 but serial 2558. No state is kept between calls.
 */
#include "run/Calendar.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "run/RunSettings.h"

namespace veltar::run {

namespace {

// Signs and blanks fail, and so does empty text.
bool Digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

using calendar_detail::IsLeapYear;
using calendar_detail::kDaysBeforeMonth;

double Int(double x) { return std::trunc(x); }

// A whole-number double as a 32-bit value, saturated so that damaged input
// can never make the conversion undefined.
std::int32_t ToInt32(double x) {
  // NaN would fail both range tests below and reach the cast.
  if (std::isnan(x)) return 0;
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  if (x <= kMin) return std::numeric_limits<std::int32_t>::min();
  if (x >= kMax) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(x);
}

std::string TwoDigits(long long value) {
  std::string text = std::to_string(value);
  if (text.size() < 2) text.insert(0, 1, '0');
  return text;
}

// Right-aligned in a field of two characters; three-digit values take three.
std::string Field2(unsigned value) {
  std::string text = std::to_string(value);
  if (text.size() < 2) text.insert(0, 1, ' ');
  return text;
}

}  // namespace

// A month outside 1 to 12 has 0 days, so IsRunDate refuses it whatever the day. March is 90 - 59 =
// 31.
std::int32_t DaysInMonth(std::int32_t year, std::int32_t month) {
  if (month < 1 || month > 12) return 0;
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDaysBeforeMonth[month] - kDaysBeforeMonth[month - 1];
}

bool IsRunDate(const dos::DosDate& date) {
  return date.year >= kFirstRunYear && date.year <= kLastRunYear &&
         date.day >= 1 && date.day <= DaysInMonth(date.year, date.month);
}

PackedDate PackDate(const dos::DosDate& date) {
  // The host writes years from 2000 on as year - 1900; for 1987..1999 this is
  // the two-digit year it always was.
  return {static_cast<std::uint8_t>(date.year - 1900), date.month, date.day};
}

std::string IsoDate(const dos::DosDate& date) {
  // Even a five-digit year with three-digit month and day takes 14 bytes, terminator included.
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned{date.year},
                unsigned{date.month}, unsigned{date.day});
  return text;
}

std::string IsoPackedDate(PackedDate date) {
  // Bytes 126 and 26 both give 2026; 87 gives 1987 and 86 gives 2086.
  const unsigned year = date.year >= 87 ? 1900u + date.year : 2000u + date.year;
  return IsoDate({static_cast<std::uint16_t>(year), date.month, date.day});
}

std::int32_t DaysFrom(const dos::DosDate& from, const dos::DosDate& to) {
  return ToDayNumber(PackDate(to)) - ToDayNumber(PackDate(from));
}

PackedDate TodayPacked(dos::Dos& dos) { return PackDate(dos.GetDate()); }

PackedTime NowPacked(dos::Dos& dos) {
  const dos::DosTime time = dos.GetTime();
  return {time.hour, time.minute};
}

void ZeroPad(std::string& text) {
  for (char& c : text) {
    if (c == ' ') c = '0';
  }
}

std::string FormatPackedDate(PackedDate date, std::uint8_t dateFormatFlag) {
  std::string month = Field2(date.month);
  std::string day = Field2(date.day);
  // Two digits of the year whichever way the byte was written (126 and 26
  // both show as 26).
  std::string year = Field2(date.year % 100u);
  ZeroPad(year);
  if (dateFormatFlag == 0) {
    ZeroPad(day);
    return month + "-" + day + "-" + year;
  }
  ZeroPad(month);
  return day + "/" + month + "/" + year;
}

// Positive when `a` is the later date, the reverse of DaysFrom's argument order. An empty date
// counts as 0, so the result is then the other date's whole day number or its negative.
std::int32_t DaysBetween(PackedDate a, PackedDate b) {
  return ToDayNumber(a) - ToDayNumber(b);
}

double FloorReal(double x) {
  const double whole = Int(x);
  // Truncation moves negative fractions up towards zero: -365.25 becomes -365, and the extra step
  // makes it -366.
  if (x < 0 && whole != x) return whole - 1;
  return whole;
}

std::int32_t SerialFromDate(std::int32_t month, std::int32_t day,
                            std::int32_t year) {
  double m = month;
  double y = year;
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year.
  if (m < 3) {
    m += 12;
    y -= 1;
  }
  const double part1 =
      Int((m + 1) * 30.6001) + FloorReal(y * 365.25) + day - 723244;
  // Takes out the century years that are not leap years. For 1 January 1980, y is 1979: part1 is
  // 428 + 722829 + 1 - 723244 = 14, part2 is 19 - 4 - 2 = 13, and the serial is 1.
  const double part2 = FloorReal(y / 100) - FloorReal(y / 400) - 2;
  return ToInt32(std::round(part1 - part2));
}

std::int32_t ParseDateToSerial(std::string_view text) {
  // Drops whatever follows a full MM/DD/YYYY, such as a time of day.
  text = text.substr(0, 10);
  // Month up to the first separator, day up to the next, year the rest.
  std::string_view parts[3];
  for (int i = 0; i < 2; ++i) {
    const std::size_t separator = text.find_first_of("/-");
    parts[i] = text.substr(0, separator);
    // With no separator left, the remaining parts stay empty.
    text = separator == std::string_view::npos ? std::string_view{}
                                               : text.substr(separator + 1);
  }
  parts[2] = text;
  std::int16_t values[3];
  for (int i = 0; i < 3; ++i) {
    std::string part(parts[i].substr(0, 4));
    // 95 is read as 1995; a year of any other length is taken as written.
    if (i == 2 && part.size() == 2) part.insert(0, "19");
    // Only the low 16 bits of each number take part.
    values[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(
        static_cast<std::uint32_t>(ParseNumber(part))));
  }
  return SerialFromDate(values[0], values[1], values[2]);
}

std::string SerialToDateText(std::int32_t serial) {
  const double jd = Int(static_cast<double>(serial) + 2444239);
  // Counts centuries so that the next line can put back the leap days they skip; serial 1 gives
  // 15, and a gains 1 + 15 - 3.
  const double alpha = FloorReal((jd - 1867216.25) / 36524.25);
  const double a = jd + 1 + alpha - FloorReal(alpha / 4);
  const double b = a + 1524;
  const double years = Int((b - 122.1) / 365.25);
  const double yearDays = Int(365.25 * years);
  const double monthIndex = Int((b - yearDays) / 30.6001);
  const double day = Int(b - yearDays - Int(30.6001 * monthIndex));
  // The month index runs from 4 for March to 15 for February, so 14 becomes January and the year
  // below moves on by one.
  const double month = monthIndex < 13.5 ? monthIndex - 1 : monthIndex - 13;
  const double year = month > 2 ? years - 4716 : years - 4715;
  return TwoDigits(static_cast<long long>(month)) + "/" +
         TwoDigits(static_cast<long long>(day)) + "/" +
         std::to_string(static_cast<long long>(year));
}

std::optional<dos::DosDate> ParseRunDate(std::string_view text,
                                         std::string* error) {
  // Built piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal
  // joined in front of a temporary here.
  std::string quoted(1, '"');
  quoted += text;
  quoted += '"';
  // The length is tested first, so the fixed positions exist. `error` must not be null; it is left
  // untouched on success.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
      !Digits(text.substr(0, 4)) || !Digits(text.substr(5, 2)) ||
      !Digits(text.substr(8, 2))) {
    *error = quoted + " is not a date written YYYY-MM-DD";
    return std::nullopt;
  }
  // Plain digits only (checked above), so the settings' reading applies.
  const std::int32_t year = run::ParseNumber(text.substr(0, 4));
  const std::int32_t month = run::ParseNumber(text.substr(5, 2));
  const std::int32_t day = run::ParseNumber(text.substr(8, 2));
  if (month < 1 || month > 12 || day < 1 ||
      day > run::DaysInMonth(year, month)) {
    *error = quoted + " is no day of the calendar";
    return std::nullopt;
  }
  const dos::DosDate date{static_cast<std::uint16_t>(year),
                          static_cast<std::uint8_t>(month),
                          static_cast<std::uint8_t>(day)};
  // Comes after the calendar check, so 1986-02-30 is reported as no day of the calendar, not as
  // out of range.
  if (!run::IsRunDate(date)) {
    *error = quoted + " lies outside " + std::to_string(run::kFirstRunYear) +
             " to " + std::to_string(run::kLastRunYear);
    return std::nullopt;
  }
  return date;
}

}  // namespace veltar::run
