// Day numbers of dates, the form in which the index engine stores date keys.
#include <cmath>

#include "engine/xb_errors.h"
#include "values/xb_datenum.h"

namespace {

constexpr double kDayBase = 1721410.0;

// The day number of January 0 of the year. The year part counts 365.25 days a year while the
// months follow the Gregorian rule; stored keys depend on exactly this sum.
double YearBase(int32_t year) {
  return std::floor((year - 1) * 365.25) + kDayBase;
}

}  // namespace

double xbDateToDays(int32_t year, int32_t month, int32_t day) {
  xbLeapYear(year);
  double days = YearBase(year) + day;
  for (int32_t m = 1; m < month && m <= 12; ++m) days += xbMonthDays[m];
  return days;
}

int32_t xbDaysToDate(double days, int32_t* year, int32_t* month, int32_t* day) {
  *year = *month = *day = 0;
  if (!(days == std::floor(days)) || days < YearBase(0) || days > YearBase(10000))
    return kXbInvalidDate;
  const int32_t guess = static_cast<int32_t>(std::floor((days - kDayBase) / 365.25)) + 1;
  for (int32_t y = guess - 1; y <= guess + 1; ++y) {
    if (y < 0 || y > 9999) continue;
    int32_t yday = static_cast<int32_t>(days - YearBase(y));
    int32_t length = xbLeapYear(y) ? 366 : 365;
    if (yday < 1 || yday > length) continue;
    int32_t m = 1;
    while (yday > xbMonthDays[m]) yday -= xbMonthDays[m++];
    *year = y;
    *month = m;
    *day = yday;
    return kXbOk;
  }
  return kXbInvalidDate;
}
