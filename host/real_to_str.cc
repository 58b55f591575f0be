// The runtime's real-to-text routine: a number right-aligned in a fixed width with a fixed count
// of decimals, as dBase numeric fields hold them. The digits are those of the engine's number
// fields (the value as written, halves away from zero); a fraction may drop its leading zero to
// fit.
#include <cstring>

#include "host/zr_services.h"
#include "platform/plat_decimal.h"

namespace {

constexpr int32_t kMaxDecimals = 64;  // beyond this a double has no digits to show
// The widest text: 309 integer digits, the sign, the point and the decimals.
constexpr size_t kTextRoom = 312 + kMaxDecimals;

}  // namespace

extern "C" int32_t __RealToStr(double value, char* out, int32_t width, int32_t decimals) {
  if (out == nullptr) return 0;
  out[0] = '\0';
  if (width <= 0) return 0;
  if (decimals < 0) decimals = 0;
  if (decimals > kMaxDecimals) decimals = kMaxDecimals;
  char text[kTextRoom];
  size_t len = plat_FormatDecimal(value, decimals, text, sizeof text);
  if (len == 0) return 0;
  const char* start = text;
  // "0.50" in three places becomes ".50"; "-0.50" in four "-.50".
  if (len == size_t(width) + 1 && decimals > 0) {
    if (std::strncmp(text, "0.", 2) == 0) {
      ++start;
      --len;
    } else if (std::strncmp(text, "-0.", 3) == 0) {
      text[1] = '-';
      ++start;
      --len;
    }
  }
  if (len > size_t(width)) return 0;
  std::memset(out, ' ', size_t(width) - len);
  std::memcpy(out + (size_t(width) - len), start, len);
  out[width] = '\0';
  return width;
}
