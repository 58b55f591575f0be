// Number texts: fitting a double into a field width, the nines overflow text, reading texts back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

#include "engine/values/xb_datenum.h"

namespace {

// The text is compared whether or not the value fits, so a row with fits false still names the
// nines that must be in the buffer: 1234.5 in width 5 with 1 decimal gives "999.9".
struct NumberCase {
  int32_t width, decimals;
  double value;
  bool fits;
  const char* text;
};

// GoogleTest finds this overload by argument-dependent lookup and prints it for the parameter in
// place of a dump of its bytes.
void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << c.value << " in N(" << c.width << "," << c.decimals << ")";
}

class FormatNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(FormatNumber, FitsOrGivesOverflowText) {
  const NumberCase& c = GetParam();
  char out[64];
  // The fill makes untouched bytes recognizable, which the last check of the test depends on.
  memset(out, 'x', sizeof out);
  char* r = xbFormatNumber(c.width, c.decimals, out, c.value);
  EXPECT_EQ(r != nullptr, c.fits) << c.value;
  if (r) {
    EXPECT_EQ(r, out);
  }
  EXPECT_STREQ(out, c.text) << c.value << " in " << c.width << "." << c.decimals;
  // Index strlen + 1 is the first byte after the terminator. For "999.9" that is out[6], which
  // must still hold the fill.
  EXPECT_EQ(out[strlen(c.text) + 1], 'x') << "wrote past width + 1";
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3. The double nearest 1.005 lies
// just below it, so plain rounding would give 1.00; the expected 1.01 needs the value nudged
// first. Fit is judged after rounding: 9.6 in width 1 would be "10" and overflows, while 9.4 fits
// as "9".
INSTANTIATE_TEST_SUITE_P(
    Table, FormatNumber,
    testing::Values(
        NumberCase{6, 1, 1234.5, true, "1234.5"}, NumberCase{5, 1, 1234.5, false, "999.9"},
        NumberCase{6, 2, 123456.0, false, "999.99"}, NumberCase{3, 0, -5000.0, false, "-99"},
        NumberCase{6, 2, -5000.0, false, "-99.99"}, NumberCase{10, 0, 42.0, true, "        42"},
        NumberCase{8, 2, -3.14159, true, "   -3.14"}, NumberCase{5, 2, 0.125, true, " 0.13"},
        NumberCase{5, 2, 1.005, true, " 1.01"}, NumberCase{5, 2, -1.005, true, "-1.01"},
        NumberCase{4, 0, 2.5, true, "   3"}, NumberCase{4, 0, -2.5, true, "  -3"},
        NumberCase{5, 2, -0.001, true, " 0.00"}, NumberCase{1, 0, 9.4, true, "9"},
        NumberCase{1, 0, 9.6, false, "9"}, NumberCase{2, 0, -9.6, false, "-9"},
        // A zero too wide for the width is the empty text, and is not an overflow.
        NumberCase{2, 2, 0.0, true, ""}, NumberCase{3, 0, 0.0, true, "  0"},
        NumberCase{19, 0, 1e18, true, "1000000000000000000"},
        NumberCase{19, 0, 1e19, false, "9999999999999999999"},
        NumberCase{20, 15, 1.0 / 3.0, true, "   0.333333333333333"},
        // Wide fields keep the digits as written: no nudge before rounding.
        NumberCase{19, 0, 4e15, true, "   4000000000000000"},
        NumberCase{19, 15, 2.0, true, "  2.000000000000000"},
        NumberCase{19, 2, 123456789012.34, true, "    123456789012.34"},
        NumberCase{19, 0, 1234567890123456789.0, true, "1234567890123456800"},
        NumberCase{8, 2, -0.0, true, "    0.00"}, NumberCase{5, 1, 0.05, true, "  0.1"},
        NumberCase{6, 0, kNaN, false, "999999"}, NumberCase{6, 0, -kInf, false, "-99999"},
        NumberCase{0, 0, 5.0, false, ""}));

TEST(FormatNumber, HugeValuesAndWidthsStayInTheirBuffers) {
  std::string out(kXbNumberWidthMax + 1, 'x');
  EXPECT_EQ(xbFormatNumber(kXbNumberWidthMax, 2, out.data(), 1e300), nullptr);
  EXPECT_EQ(out.substr(0, 3), "999");
  // Two decimals and the point take the last three places before the terminator.
  EXPECT_EQ(out[kXbNumberWidthMax - 3], '.');
  EXPECT_EQ(out[kXbNumberWidthMax], '\0');
  std::string wide(kXbNumberWidthMax + 1, 'x');
  ASSERT_NE(xbFormatNumber(kXbNumberWidthMax, 200, wide.data(), 1.5), nullptr);
  // The number is right-aligned: one digit, the point and 200 decimals are 202 characters, so its
  // first digit stands 202 places before the end.
  EXPECT_EQ(wide.substr(kXbNumberWidthMax - 202, 5), "1.500");
}

// Reading stops at the first character that cannot continue a plain decimal number and keeps what
// came before, so "2e" is 2 and "12 34" is 12. Words and hexadecimal, which strtod would accept,
// count as no number.
TEST(ParseNumber, ReadsFieldTexts) {
  struct {
    const char* text;
    double value;
  } cases[] = {{"   12.50", 12.5}, {"-3", -3.0},    {"  +7", 7.0},     {"", 0.0},
               {"   ", 0.0},       {"abc", 0.0},    {"1.5E3", 1500.0}, {"2e", 2.0},
               {" .25", 0.25},     {"1e-400", 0.0}, {"inf", 0.0},      {"0x10", 0.0},
               {"12 34", 12.0},    {"99.99", 99.99}};
  for (auto c : cases) EXPECT_DOUBLE_EQ(xbParseNumber(c.text, strlen(c.text)), c.value) << c.text;
  // The length bounds the read: no NUL needed.
  const char digits[4] = {'1', '2', '3', '4'};
  EXPECT_EQ(xbParseNumber(digits, 2), 12.0);
}

// The width includes the point: 5 with 2 decimals leaves two digits before it, hence 99.99.
TEST(NumberFieldMax, NinesWithThePoint) {
  EXPECT_DOUBLE_EQ(xbNumberFieldMax(5, 2), 99.99);
  EXPECT_DOUBLE_EQ(xbNumberFieldMax(3, 0), 999.0);
  EXPECT_DOUBLE_EQ(xbNumberFieldMax(8, 2), 99999.99);
  EXPECT_DOUBLE_EQ(xbNumberFieldMax(1, 0), 9.0);
}

}  // namespace
