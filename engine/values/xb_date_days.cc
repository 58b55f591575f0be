// Day numbers of dates, the form in which the index engine stores date keys: the Julian Day
// Number of the proleptic Gregorian calendar, as other dBase programs store them.
#include <cmath>

#include "engine/values/xb_datenum.h"
#include "engine/xb_errors.h"

namespace {

constexpr int64_t kJdnOfMarch1Year0 = 1721120;  // the day the counting below starts from
constexpr int64_t kDaysPer400Years = 146097;
constexpr int32_t kYearMax = 9999;

// Days since March 1 of year 0; the year counted from March, so February ends it.
int64_t DaysFromMarchYear0(int64_t year, int64_t month, int64_t day) {
  if (month <= 2) --year;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * kDaysPer400Years + doe;
}

}  // namespace

double xbDateToDays(int32_t year, int32_t month, int32_t day) {
  if (month < 1 || month > 12) month = 1;
  return static_cast<double>(DaysFromMarchYear0(year, month, day) + kJdnOfMarch1Year0);
}

int32_t xbDaysToDate(double days, int32_t* year, int32_t* month, int32_t* day) {
  *year = *month = *day = 0;
  if (!(days == std::floor(days)) || days < xbDateToDays(0, 1, 1) ||
      days > xbDateToDays(kYearMax, 12, 31))
    return kXbInvalidDate;
  const int64_t z = static_cast<int64_t>(days) - kJdnOfMarch1Year0;
  const int64_t era = (z >= 0 ? z : z - kDaysPer400Years + 1) / kDaysPer400Years;
  const int64_t doe = z - era * kDaysPer400Years;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int32_t>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  *month = static_cast<int32_t>(m);
  *day = static_cast<int32_t>(d);
  return kXbOk;
}
