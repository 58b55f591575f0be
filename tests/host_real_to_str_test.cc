// __RealToStr: numbers in a fixed width with fixed decimals, and the answer when they do not fit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "host/zr_services.h"

namespace {

TEST(RealToStrTest, FitsOrSaysItDoesNot) {
  struct Case {
    double value;
    int32_t width, decimals;
    const char* want;  // null: does not fit
  } cases[] = {
      {3.14159, 8, 2, "    3.14"},
      {-3.14159, 8, 2, "   -3.14"},
      {42, 5, 0, "   42"},
      {12345, 5, 0, "12345"},
      {123456, 5, 0, nullptr},
      {999.99, 6, 2, "999.99"},
      {999.995, 6, 2, nullptr},  // rounds up to 1000.00
      {-5000, 3, 0, nullptr},
      {-99, 3, 0, "-99"},
      {0, 4, 2, "0.00"},
      {0, 3, 2, ".00"},
      {0.5, 3, 2, ".50"},
      {-0.5, 4, 2, "-.50"},
      {-0.001, 5, 2, " 0.00"},  // no sign on a value that shows as zero
      {2.5, 3, 0, "  3"},       // halves round away from zero
      {-2.5, 3, 0, " -3"},
      {0.125, 5, 2, " 0.13"},
      {1.005, 5, 2, " 1.01"},  // rounded as written, as the engine's number fields are
      {4e15, 19, 0, "   4000000000000000"},
      {2.0, 19, 15, "  2.000000000000000"},
      {1e15, 16, 0, "1000000000000000"},
      {1e300, 20, 2, nullptr},
      {7, 1, 0, "7"},
      {7, 0, 0, nullptr},
      {7, -1, 0, nullptr},
      {1.25, 6, -3, "     1"},  // negative decimals: none
  };
  for (const Case& c : cases) {
    char out[64];
    std::memset(out, 'x', sizeof out);
    int32_t n = __RealToStr(c.value, out, c.width, c.decimals);
    if (c.want == nullptr) {
      EXPECT_EQ(n, 0) << c.value << " in " << c.width << "." << c.decimals << ": " << out;
      EXPECT_STREQ(out, "");
    } else {
      EXPECT_EQ(n, c.width) << c.value;
      EXPECT_STREQ(out, c.want) << c.value << " in " << c.width << "." << c.decimals;
    }
  }
  char out[16];
  EXPECT_EQ(__RealToStr(std::numeric_limits<double>::quiet_NaN(), out, 10, 2), 0);
  EXPECT_EQ(__RealToStr(INFINITY, out, 10, 2), 0);
  EXPECT_EQ(__RealToStr(1.0, nullptr, 10, 2), 0);
}

TEST(RealToStrTest, ManyDecimalsStayWithinTheWidth) {
  std::string out(300, 'x');
  EXPECT_EQ(__RealToStr(1.0 / 3.0, &out[0], 200, 150), 200);
  EXPECT_EQ(std::strlen(out.c_str()), 200u);
  EXPECT_EQ(out.substr(0, 48), std::string(48, ' '));
}

}  // namespace
