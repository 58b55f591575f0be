// The shared number-to-text rounding: shortest round-trip digits, then half away from zero.
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/plat_decimal.h"

namespace {

constexpr int kShortestDigitsMax = 17;  // a double never needs more significant digits
constexpr std::size_t kScientificRoom = 32;

// The shortest digits of a finite, non-zero magnitude and its decimal exponent: the value is
// 0.d1 d2 ... dn times 10^point. Returns the digit count.
int ShortestDigits(double magnitude, char* digits, int* point) {
  char text[kScientificRoom];
  auto r = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific);
  int n = 0;
  const char* p = text;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9' && n < kShortestDigitsMax) digits[n++] = *p;
  int exponent = 0;
  if (p < r.ptr) std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exponent);
  *point = exponent + 1;
  return n;
}

}  // namespace

std::size_t plat_FormatDecimal(double value, std::int32_t decimals, char* out, std::size_t room) {
  if (!out || room == 0 || decimals < 0 || !std::isfinite(value)) return 0;
  out[0] = '\0';
  char digits[kShortestDigitsMax + 1] = {0};
  int n = 0, point = 0;
  if (value != 0) n = ShortestDigits(std::fabs(value), digits, &point);

  // Digits kept: those before the point and decimals after it. keep may be 0 or negative when the
  // value is smaller than the last decimal place; the first dropped digit decides the rounding.
  const long long keep = static_cast<long long>(point) + decimals;
  bool carry = false;
  if (keep < n) {
    carry = keep >= 0 && digits[keep] >= '5';
    n = keep < 0 ? 0 : static_cast<int>(keep);
    for (int i = n - 1; carry && i >= 0; --i) {
      if (digits[i] == '9') {
        digits[i] = '0';
      } else {
        ++digits[i];
        carry = false;
      }
    }
    if (carry) {  // 9.99 became 10.0: one more digit in front
      std::memmove(digits + 1, digits, static_cast<std::size_t>(n));
      digits[0] = '1';
      ++n;
      ++point;
    }
  }
  bool zero = true;
  for (int i = 0; i < n; ++i) zero = zero && digits[i] == '0';
  const long long integer_digits = point > 0 ? point : 1;
  const std::size_t length = std::size_t(!zero && value < 0) + std::size_t(integer_digits) +
                             (decimals > 0 ? std::size_t(decimals) + 1 : 0);
  if (length + 1 > room) return 0;
  std::size_t w = 0;
  if (!zero && value < 0) out[w++] = '-';
  auto digit_at = [&](long long place) {  // place: power of ten, 0 the units
    long long index = point - 1 - place;
    return index >= 0 && index < n ? digits[index] : '0';
  };
  for (long long place = integer_digits - 1; place >= 0; --place) out[w++] = digit_at(place);
  if (decimals > 0) {
    out[w++] = '.';
    for (long long place = -1; place >= -static_cast<long long>(decimals); --place)
      out[w++] = digit_at(place);
  }
  out[w] = '\0';
  return w;
}
