// Header dates, today's date, and the layout of an open data file: its header, its fields and
// field lookup by name.
#include <cctype>
#include <cstring>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

// Works on the control block of an open data file in memory; nothing here reads or writes the file
// itself. The date pair takes the system's UTC date and stamps it into the header bytes, which the
// record code later writes out. The handle-based calls find their block through BlockOf, so the
// current data file stays selected, and they return their codes directly instead of through
// xbFail.
int32_t xbZeroY2K = 0;

int32_t xbToday(int32_t* year, int32_t* month, int32_t* day, int32_t* weekday) {
  PlatDate t = plat_UtcDate();
  // Sakamoto's method; 0 is Sunday as the system clock reports it.
  static const int kMonthShift[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the previous year, so a leap day comes last. For 1 March 2024:
  // 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, a Friday.
  int y = t.year - (t.month < 3 ? 1 : 0);
  int wd = (y + y / 4 - y / 100 + y / 400 + kMonthShift[(t.month - 1) % 12] + t.day) % 7;
  if (year) *year = t.year;
  if (month) *month = t.month;
  if (day) *day = t.day;
  if (weekday) *weekday = wd;
  return 0;
}

void xbDbfStampDate(DbfControl* d, bool two_digit_year) {
  int32_t y = 0, m = 0, day = 0, wd = 0;
  xbToday(&y, &m, &day, &wd);
  // One byte holds the year: 2024 is stored as 24 or as 124.
  d->header[kDbfOffYear] = static_cast<uint8_t>(two_digit_year ? y % 100 : y - 1900);
  d->header[kDbfOffMonth] = static_cast<uint8_t>(m);
  d->header[kDbfOffDay] = static_cast<uint8_t>(day);
}

int32_t xbDbfFieldNumber(const DbfControl* d, const char* name) {
  if (!d || !name) return -1;
  for (uint16_t i = 0; i < d->field_count; ++i) {
    const char* a = d->fields[i].name;
    const char* b = name;
    while (*a && *b &&
           std::toupper(static_cast<unsigned char>(*a)) ==
               std::toupper(static_cast<unsigned char>(*b))) {
      ++a;
      ++b;
    }
    // Both names must end together, so "NAM" does not match "NAME".
    if (*a == 0 && *b == 0) return i;
  }
  return -1;
}

namespace {

// The block of an open data file, looked up without selecting it.
const DbfControl* BlockOf(int32_t handle) {
  return static_cast<const DbfControl*>(xbHandleBlock(handle, kXbKindDbf));
}

}  // namespace

int32_t xbDbfHeader(int32_t handle, uint8_t* out) {
  const DbfControl* d = BlockOf(handle);
  if (!d) return kXbInvalidHandleNumber;
  if (!out) return kXbNullParameter;
  std::memcpy(out, d->header, kDbfHeaderSize);
  return kXbOk;
}

int32_t xbDbfField(int32_t handle, uint16_t field, DbfField* out) {
  const DbfControl* d = BlockOf(handle);
  if (!d) return kXbInvalidHandleNumber;
  if (!out) return kXbNullParameter;
  if (field >= d->field_count) return kXbInvalidNumberOfFields;
  *out = d->fields[field];
  return kXbOk;
}

int32_t xbDbfFindField(int32_t handle, const char* name) {
  const DbfControl* d = BlockOf(handle);
  if (!d) return kXbInvalidHandleNumber;
  return xbDbfFieldNumber(d, name);
}

int32_t xbDbfRecordRegion(const DbfControl* d, uint32_t record, uint32_t* offset) {
  // 64-bit arithmetic keeps the sum from wrapping before the range check. With a 97-byte header
  // and 20-byte records, record 3 starts at 97 + 2 * 20 = 137.
  uint64_t off = static_cast<uint64_t>(d->header_length) +
                 static_cast<uint64_t>(record - 1) * d->record_length;
  // Record 0 wraps in the subtraction above, but is refused here before *offset is set.
  if (record < 1 || off + d->record_length > 0xFFFFFFFFull) {
    return xbFail(kXbFilePointerRepositionFailed);
  }
  *offset = static_cast<uint32_t>(off);
  return 0;
}
