// Date formats: parse, format and convert dates in the engine's numbered formats.
#include <cstring>

#include "engine/values/xb_datenum.h"
#include "engine/xb_errors.h"
#include "engine/xb_file.h"

int32_t xbMonthDays[14] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 0};

namespace {

// Order in which the pieces of a separated date are assigned.
enum PieceOrder { kOrderMDY, kOrderYMD, kOrderDMY, kOrderYearDay, kOrderFixed };

struct DateFormatRule {
  int32_t number;
  char separator;  // 0 for the fixed-position formats
  PieceOrder order;
  int min_len, max_len;
  const char* blank;  // the blank template, as long as a formatted date
};

// Numbers 10 and 11 are kept as their own entries so that a caller who stores them reads them back.
constexpr DateFormatRule kRules[] = {
    {2, '/', kOrderMDY, 6, 8, "  /  /  "},      {3, '/', kOrderMDY, 8, 10, "  /  /    "},
    {4, '.', kOrderYMD, 6, 8, "  .  .  "},      {5, '.', kOrderYMD, 8, 10, "    .  .  "},
    {6, '.', kOrderDMY, 6, 8, "  .  .  "},      {7, '.', kOrderDMY, 8, 10, "  .  .    "},
    {8, '/', kOrderDMY, 6, 8, "  /  /  "},      {9, '/', kOrderDMY, 8, 10, "  /  /    "},
    {10, '/', kOrderDMY, 6, 8, "  /  /  "},     {11, '/', kOrderDMY, 8, 10, "  /  /    "},
    {12, '-', kOrderDMY, 6, 8, "  -  -  "},     {13, '-', kOrderDMY, 8, 10, "  -  -    "},
    {15, 0, kOrderFixed, 8, 8, "        "},     {16, 0, kOrderFixed, 6, 6, "      "},
    {19, '/', kOrderYearDay, 8, 8, "    /   "},
};

const DateFormatRule* FindRule(int32_t format) {
  for (const DateFormatRule& r : kRules)
    if (r.number == format) return &r;
  return nullptr;
}

// Formats 2, 3 and 19 take a backslash for the slash, as DOS users type it.
bool AcceptsBackslash(int32_t format) {
  return format == 2 || format == 3 || format == 19;
}

// The value of the leading digits of [p, end), after leading blanks; 0 when there are none. Kept
// within int32_t so that a long run of digits cannot overflow.
int32_t LeadingNumber(const char* p, const char* end) {
  while (p < end && *p == ' ') ++p;
  int64_t v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > 99999999) v = 99999999;
  }
  return static_cast<int32_t>(v);
}

// Writes value as `width` digits with leading zeros; the value has no more digits than that.
char* PutDigits(char* p, int32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

constexpr int32_t kMonthLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsLeap(int32_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

bool ValidDate(int32_t year, int32_t month, int32_t day) {
  if (year < 0 || year > 9999) return false;
  return day >= 1 && day <= xbDaysInMonth(year, month);
}

}  // namespace

int32_t xbDaysInMonth(int32_t year, int32_t month) {
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeap(year) ? 29 : kMonthLength[month];
}

int32_t xbLeapYear(int32_t year) {
  int32_t leap = IsLeap(year) ? 1 : 0;
  xbMonthDays[2] = leap ? 29 : 28;
  return leap;
}

const char* xbDateTemplate(int32_t format) {
  const DateFormatRule* rule = FindRule(format);
  return rule ? rule->blank : nullptr;
}

int32_t xbParseDate(int32_t* year, int32_t* month, int32_t* day, const char* text, int32_t format) {
  *year = *month = *day = 0;
  const DateFormatRule* rule = FindRule(format);
  if (!rule) return xbFail(kXbInvalidCommand);
  if (!text) return xbFail(kXbInvalidDate);

  size_t len = strlen(text);
  size_t blanks = strspn(text, " ");
  if (blanks == len) return xbFail(kXbStatusBlankDate);
  if (len < static_cast<size_t>(rule->min_len) || len > static_cast<size_t>(rule->max_len))
    return xbFail(kXbInvalidDate);

  int32_t y = 0, m = 0, d = 0;
  if (rule->order == kOrderFixed) {
    if (format == kXbDateYMD8) {
      y = LeadingNumber(text, text + 4);
      m = LeadingNumber(text + 4, text + 6);
      d = LeadingNumber(text + 6, text + 8);
    } else {
      d = LeadingNumber(text, text + 2);
      m = LeadingNumber(text + 2, text + 4);
      y = LeadingNumber(text + 4, text + 6);
    }
  } else {
    char copy[16];
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) {
      char c = text[i];
      if (c == ' ') continue;
      if (c == '\\' && AcceptsBackslash(format)) c = '/';
      copy[n++] = c;
    }
    copy[n] = '\0';
    const char sep = rule->separator;
    if (rule->order == kOrderYearDay ? (n == 1 && copy[0] == sep)
                                     : (n == 2 && copy[0] == sep && copy[1] == sep))
      return xbFail(kXbStatusBlankDate);

    const char* end = copy + n;
    const char* first = static_cast<const char*>(memchr(copy, sep, n));
    if (!first) return xbFail(kXbInvalidDate);
    int32_t a = LeadingNumber(copy, first);
    if (rule->order == kOrderYearDay) {
      y = a;
      d = LeadingNumber(first + 1, end);
      m = 1;
      while (m <= 12 && d > xbDaysInMonth(y, m)) {
        d -= xbDaysInMonth(y, m);
        ++m;
      }
    } else {
      const char* second =
          static_cast<const char*>(memchr(first + 1, sep, static_cast<size_t>(end - first - 1)));
      if (!second) return xbFail(kXbInvalidDate);
      int32_t b = LeadingNumber(first + 1, second);
      int32_t c = LeadingNumber(second + 1, end);
      switch (rule->order) {
        case kOrderMDY:
          m = a, d = b, y = c;
          break;
        case kOrderYMD:
          y = a, m = b, d = c;
          break;
        default:
          d = a, m = b, y = c;
          break;
      }
    }
  }

  if (format % 2 == 0 && y >= 0 && y <= 99) y += 1900;
  if (!ValidDate(y, m, d)) return xbFail(kXbInvalidDate);
  *year = y;
  *month = m;
  *day = d;
  xbLastError = kXbOk;
  return kXbOk;
}

int32_t xbFormatDate(char* dest, int32_t format, int32_t year, int32_t month, int32_t day) {
  if (!ValidDate(year, month, day)) return xbFail(kXbInvalidDate);
  const DateFormatRule* rule = FindRule(format);
  if (!rule) return xbFail(kXbInvalidCommand);
  // Odd-numbered formats carry the century; the fixed formats lay their pieces out as 15 (year,
  // month, day) and 16 (day, month, year) do.
  const bool century = format % 2 != 0;
  const int32_t y = century ? year : year % 100;
  const int year_width = century ? 4 : 2;
  PieceOrder order = rule->order;
  if (order == kOrderFixed) order = format == kXbDateYMD8 ? kOrderYMD : kOrderDMY;
  char text[kXbDateTextMax];
  char* p = text;
  auto piece = [&](int32_t value, int width) {
    if (p != text && rule->separator) *p++ = rule->separator;
    p = PutDigits(p, value, width);
  };
  switch (order) {
    case kOrderMDY:
      piece(month, 2);
      piece(day, 2);
      piece(y, year_width);
      break;
    case kOrderYMD:
      piece(y, year_width);
      piece(month, 2);
      piece(day, 2);
      break;
    case kOrderYearDay: {
      int32_t yday = day;
      for (int32_t m = 1; m < month; ++m) yday += xbDaysInMonth(year, m);
      piece(year, 4);
      piece(yday, 3);
      break;
    }
    default:
      piece(day, 2);
      piece(month, 2);
      piece(y, year_width);
      break;
  }
  *p = '\0';
  // Only the text and its NUL: a caller may pass a buffer just wide enough for its format.
  const size_t n = strnlen(text, kXbDateTextMax - 1);
  memcpy(dest, text, n);
  dest[n] = '\0';
  xbLastError = kXbOk;
  return kXbOk;
}

int32_t xbConvertDate(char* dest, int32_t dest_format, const char* text, int32_t src_format) {
  int32_t y, m, d;
  int32_t rc = xbParseDate(&y, &m, &d, text, src_format);
  if (rc < 0) return rc;
  return xbFormatDate(dest, dest_format, y, m, d);
}

uint8_t xbHeaderYearByte(int32_t year, bool zero_y2k) {
  if (zero_y2k) return static_cast<uint8_t>(((year % 100) + 100) % 100);
  int32_t since = year - 1900;
  if (since < 0) since = 0;
  if (since > 255) since = 255;
  return static_cast<uint8_t>(since);
}
