// The runtime's real-to-text routine: a number right-aligned in a fixed width with a fixed count
// of decimals, as dBase numeric fields hold them. Halves round away from zero, as those files
// expect (the C library would round an exact half to even).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/zr_services.h"

namespace {

constexpr int32_t kMaxDecimals = 64;  // beyond this a double has no digits to show

// True when value * 10^decimals lies exactly halfway between two integers.
bool IsExactHalf(double value, int32_t decimals) {
  if (decimals > 22) return false;  // 5^decimals is no longer exact
  double five = 1.0;
  for (int32_t i = 0; i < decimals; ++i) five *= 5.0;
  double p = value * five;
  if (!std::isfinite(p) || std::fma(value, five, -p) != 0.0) return false;
  double twice = std::ldexp(p, decimals + 1);  // value * 10^decimals * 2, exact
  if (!std::isfinite(twice) || std::fabs(twice) >= 9007199254740992.0) return false;
  if (std::floor(twice) != twice) return false;
  return std::fmod(std::fabs(twice), 2.0) == 1.0;
}

}  // namespace

extern "C" int32_t __RealToStr(double value, char* out, int32_t width, int32_t decimals) {
  if (out == nullptr) return 0;
  out[0] = '\0';
  if (width <= 0 || !std::isfinite(value)) return 0;
  if (decimals < 0) decimals = 0;
  if (decimals > kMaxDecimals) decimals = kMaxDecimals;
  if (IsExactHalf(value, decimals)) {
    value = std::nextafter(value, value < 0 ? -INFINITY : INFINITY);
  }
  int n = std::snprintf(nullptr, 0, "%.*f", static_cast<int>(decimals), value);
  if (n <= 0) return 0;
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(&text[0], text.size(), "%.*f", static_cast<int>(decimals), value);
  text.resize(static_cast<size_t>(n));
  // A value that rounds to zero is written without a sign.
  if (text[0] == '-' && text.find_first_of("123456789") == std::string::npos) text.erase(0, 1);
  // A fraction may drop its leading zero to fit, as "0.50" in three places becomes ".50".
  if (static_cast<int32_t>(text.size()) == width + 1 && decimals > 0) {
    if (text.compare(0, 2, "0.") == 0) {
      text.erase(0, 1);
    } else if (text.compare(0, 3, "-0.") == 0) {
      text.erase(1, 1);
    }
  }
  const int32_t len = static_cast<int32_t>(text.size());
  if (len > width) return 0;
  std::memset(out, ' ', static_cast<size_t>(width - len));
  std::memcpy(out + (width - len), text.data(), static_cast<size_t>(len));
  out[width] = '\0';
  return width;
}
