// Number texts: a double into a field width, field text back into a double.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/values/xb_datenum.h"
#include "engine/values/xb_number_parse.h"
#include "platform/plat_decimal.h"

namespace {

// Writes the overflow text: "-" for a negative value, then nines, "." at the decimal point.
void FillOverflow(char* dest, int32_t width, int32_t decimals, bool negative) {
  for (int32_t i = 0; i < width; ++i) dest[i] = '9';
  if (decimals > 0) {
    int32_t point = width - decimals - 1;
    if (point >= 0) dest[point] = '.';
  }
  if (negative && width > 0) dest[0] = '-';
  dest[width] = '\0';
}

// Integers up to 2^53 and powers of ten up to 1e22 are exact doubles.
constexpr uint64_t kExactMantissaMax = static_cast<uint64_t>(1) << 53;
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                   1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};

}  // namespace

char* xbFormatNumber(int32_t width, int32_t decimals, char* dest, double value) {
  if (width < 0) width = 0;
  if (decimals < 0) decimals = 0;
  // Large enough for any finite double (309 digits) with the decimals a field can have.
  char text[720];
  size_t len = 0;
  if (decimals <= kXbNumberWidthMax) len = plat_FormatDecimal(value, decimals, text, sizeof text);
  if (len > 0 && len <= static_cast<size_t>(width)) {
    size_t pad = static_cast<size_t>(width) - len;
    memset(dest, ' ', pad);
    memcpy(dest + pad, text, len);
    dest[width] = '\0';
    return dest;
  }
  if (value == 0) {
    dest[0] = '\0';
    return dest;
  }
  FillOverflow(dest, width, decimals, value < 0);
  return nullptr;
}

double xbParseNumberGeneral(const char* text, size_t len) {
  if (!text) return 0.0;
  size_t i = 0;
  while (i < len && text[i] == ' ') ++i;
  bool negative = false;
  if (i < len && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Only a plain decimal with an optional exponent is a number here; from_chars would also take
  // "inf", "nan" and hexadecimal forms, which no field holds.
  size_t start = i;
  while (i < len && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
  if (i == start) return 0.0;
  bool tiny = false;
  if (i < len && (text[i] == 'e' || text[i] == 'E')) {
    size_t e = i + 1;
    if (e < len && (text[e] == '-' || text[e] == '+')) tiny = text[e++] == '-';
    if (e < len && text[e] >= '0' && text[e] <= '9') {
      i = e;
      while (i < len && text[i] >= '0' && text[i] <= '9') ++i;
    }
  }
  double v = 0.0;
  auto r = std::from_chars(text + start, text + i, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range)
    v = tiny ? 0.0 : HUGE_VAL;
  else if (r.ec != std::errc())
    return 0.0;
  return negative ? -v : v;
}

double xbParseNumber(const char* text, size_t len) {
  if (!text) return 0.0;
#if FLT_EVAL_METHOD == 0
  const char* p = text;
  const char* const end = text + len;
  while (p < end && *p == ' ') ++p;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  uint64_t mantissa = 0;
  const char* const whole = p;
  for (unsigned digit; p < end && (digit = static_cast<unsigned>(static_cast<uint8_t>(*p)) -
                                           static_cast<unsigned>('0')) <= 9;
       ++p)
    mantissa = mantissa * 10 + digit;
  size_t digits = static_cast<size_t>(p - whole);
  size_t decimals = 0;
  if (p < end && *p == '.') {
    const char* const fraction = ++p;
    for (unsigned digit; p < end && (digit = static_cast<unsigned>(static_cast<uint8_t>(*p)) -
                                             static_cast<unsigned>('0')) <= 9;
         ++p)
      mantissa = mantissa * 10 + digit;
    decimals = static_cast<size_t>(p - fraction);
    digits += decimals;
  }
  if (digits == 0) return 0.0;
  // Up to 19 digits the mantissa has not wrapped. A second point ends the number here as it does
  // for the general reader; an exponent may follow.
  if (digits > 19 || mantissa > kExactMantissaMax || (p < end && (*p == 'e' || *p == 'E')))
    return xbParseNumberGeneral(text, len);
  // Both operands are exact doubles, so the one division rounds the exact quotient correctly:
  // the same double as the general reader's.
  double v = static_cast<double>(mantissa);
  if (decimals > 0) v /= kExactPowers[decimals];
  return negative ? -v : v;
#else
  // With excess precision the division would round twice; the general reader does not.
  return xbParseNumberGeneral(text, len);
#endif
}

double xbNumberFieldMax(int32_t width, int32_t decimals) {
  char text[kXbNumberWidthMax + 1];
  if (width < 1) return 0.0;
  if (width > kXbNumberWidthMax) width = kXbNumberWidthMax;
  for (int32_t i = 0; i < width; ++i) text[i] = '9';
  if (decimals > 0 && width - decimals - 1 >= 0) text[width - decimals - 1] = '.';
  return xbParseNumber(text, static_cast<size_t>(width));
}
