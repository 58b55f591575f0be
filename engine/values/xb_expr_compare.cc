// Ordering of two evaluated values, as conditions and the index engine compare them.
#include <cmath>
#include <cstring>

#include "engine/values/xb_expr.h"
#include "engine/xb_errors.h"
#include "engine/xb_file.h"

namespace {

// Numbers closer than this are equal: an absolute bound of 2^-52.
constexpr double kNumberTolerance = 2.220446049250313e-16;

}  // namespace

int32_t xbCompareValues(const ExprValue* left, const ExprValue* right, int32_t* order) {
  if (!left || !right || !order) return xbFail(kXbNullParameter);
  if (!left->buffer || !right->buffer || left->type != right->type)
    return xbFail(kXbBadKeyExpression);
  int32_t result = 0;
  switch (left->type) {
    case kXbExprText: {
      size_t n = left->length < right->length ? left->length : right->length;
      int c = std::memcmp(left->buffer, right->buffer, n);
      if (c != 0) {
        result = c < 0 ? -1 : 1;
      } else if (left->length != right->length) {
        // The shorter text is ordered as if padded with blanks, so "A" < "AB". Texts that differ
        // only by trailing blanks stay unequal, the longer one first.
        const bool left_longer = left->length > right->length;
        const ExprValue* longer = left_longer ? left : right;
        result = left_longer ? -1 : 1;
        for (size_t i = n; i < longer->length; ++i) {
          const unsigned char b = static_cast<unsigned char>(longer->buffer[i]);
          if (b != ' ') {
            result = (b > ' ') == left_longer ? 1 : -1;
            break;
          }
        }
      }
      break;
    }
    case kXbExprNumber: {
      double a = xbExprValueNumber(left), b = xbExprValueNumber(right);
      double d = a - b;
      if (a == b)
        result = 0;  // also equal infinities, whose difference is not a number
      else if (std::isnan(d))
        result = std::isnan(a) ? (std::isnan(b) ? 0 : -1) : 1;  // NaN first, never an error
      else
        result = std::fabs(d) <= kNumberTolerance ? 0 : (d < 0 ? -1 : 1);
      break;
    }
    case kXbExprDate: {
      size_t n = left->length < right->length ? left->length : right->length;
      if (n > 8) n = 8;
      int c = std::memcmp(left->buffer, right->buffer, n);
      result = c < 0 ? -1 : (c > 0 ? 1 : 0);
      break;
    }
    default:
      return xbFail(kXbBadKeyExpression);
  }
  *order = result;
  return xbLastError = 0;
}
