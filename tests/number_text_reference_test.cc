// Number texts against an exact reference: a million seeded values of every field width and scale,
// formatted by the engine and by the runtime stand-in, compared with Python's decimal module
// rounding the shortest round-trip text of each value half away from zero.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/values/xb_datenum.h"
#include "host/zr_services.h"
#include "platform/plat_decimal.h"
#include "tests/support/test_util.h"

namespace {

// The samples outnumber the width and scale pairs by far: 20 widths times 16 scales give 320
// pairs, so each pair is tried 3125 times.
constexpr int kValues = 1000000;
constexpr int kWidthMax = 20;     // N(1) to N(20)
constexpr int kDecimalsMax = 15;  // 0 to 15 decimals

struct Sample {
  double value;
  int32_t width, decimals;
};

// Values as fields hold them (m / 10^s), exact halves at the scale, and arbitrary doubles.
std::vector<Sample> Samples() {
  // The seed is fixed, so a failing sample turns up again on the next run.
  std::mt19937_64 rng(20261223);
  std::vector<Sample> out;
  out.reserve(kValues);
  const double specials[] = {0.0, -0.0, 4e15, 2.0, 1e19, 9999999999999999999.0, 0.5, 1.005};
  for (int i = 0; i < kValues; ++i) {
    Sample s;
    // The width changes with each sample and the scale after every 20, so i = 25 gives N(6,1).
    // Pairs such as N(1,15) are meant to occur: they exercise the refusal of values that do not
    // fit.
    s.width = 1 + i % kWidthMax;
    s.decimals = (i / kWidthMax) % (kDecimalsMax + 1);
    const int kind = int(rng() % 4);
    const int scale = int(rng() % 16);
    double p = 1;
    for (int k = 0; k < scale; ++k) p *= 10;
    if (i < int(sizeof specials / sizeof specials[0])) {
      s.value = specials[i];
    } else if (kind == 0) {
      s.value = double(rng() % 10000000000000000000ull) / p;
    } else if (kind == 1) {
      // The sum stays below 2^53 and is exact before the division. With m = 100 and p = 100 it
      // yields 1.005, a tie when rounded to two decimals.
      s.value = (double(rng() % 100000000000ull) + 0.5) / p;
    } else if (kind == 2) {
      // The mask keeps the sign and the 52 fraction bits, and the exponent field is then set to
      // 980 to 1069. With the bias of 1023 that means magnitudes from 2^-43 to below 2^47, so no
      // infinity or NaN can arise.
      uint64_t bits = (rng() & 0x800FFFFFFFFFFFFFull) | (uint64_t(980 + rng() % 90) << 52);
      std::memcpy(&s.value, &bits, 8);
    } else {
      s.value = double(rng() % 100000000ull) / p;
    }
    if (rng() & 1) s.value = -s.value;
    out.push_back(s);
  }
  return out;
}

// The precision of 1000 matters because quantize raises an error when the result has more digits
// than the context allows. A value near 1e19 with 15 decimals already needs 35, above the default
// of 28. Stripping the sign turns a result such as -0.00 into 0.00.
const char kReference[] = R"(import sys
from decimal import Decimal, ROUND_HALF_UP, getcontext
getcontext().prec = 1000
out = []
for line in open(sys.argv[1]):
    h, d = line.split()
    d = int(d)
    q = Decimal(repr(float.fromhex(h))).quantize(Decimal(1).scaleb(-d), rounding=ROUND_HALF_UP)
    t = format(q, 'f')
    if q == 0:
        t = t.lstrip('-')
    out.append(t)
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)";

TEST(NumberTextReference, MillionSeededValuesMatchTheExactRounding) {
  xbtest::TempDir dir;
  std::vector<Sample> samples = Samples();
  {
    // The inner block closes the stream, which flushes it before Python opens the file.
    std::ofstream in(dir.file("in.txt"));
    char hex[64];
    for (const Sample& s : samples) {
      // Hexadecimal text carries the double exactly, so both sides round the same value.
      std::snprintf(hex, sizeof hex, "%a", s.value);
      in << hex << ' ' << s.decimals << '\n';
    }
  }
  xbtest::WriteAll(dir.file("ref.py"), std::string(kReference));
  int status = -1;
  xbtest::RunCommand("/usr/bin/python3 " + dir.file("ref.py") + " " + dir.file("in.txt") + " " +
                         dir.file("out.txt"),
                     &status);
  ASSERT_EQ(0, status);
  std::ifstream ref(dir.file("out.txt"));
  int failures = 0;
  for (const Sample& s : samples) {
    std::string want;
    ASSERT_TRUE(std::getline(ref, want));
    char text[400];
    size_t n = plat_FormatDecimal(s.value, s.decimals, text, sizeof text);
    char field[kWidthMax + 2], runtime[kWidthMax + 2];
    char* fitted = xbFormatNumber(s.width, s.decimals, field, s.value);
    int32_t rn = __RealToStr(s.value, runtime, s.width, s.decimals);
    // The reference text decides whether the number fits, sign and point included: -1.01 needs
    // five places and must be refused by N(4,2).
    const bool fits = want.size() <= size_t(s.width);
    std::string padded = fits ? std::string(size_t(s.width) - want.size(), ' ') + want : "";
    // When the text does not fit, only the null result of the engine is checked and the runtime's
    // output is left unjudged.
    bool ok = std::string(text, n) == want && (fitted != nullptr) == fits &&
              (!fits || padded == field) && (!fits || (rn == s.width && padded == runtime));
    // Only the first ten mismatches are printed, but all of them are counted.
    if (!ok && ++failures <= 10) {
      ADD_FAILURE() << std::hexfloat << s.value << std::defaultfloat << " N(" << s.width << ","
                    << s.decimals << "): want \"" << want << "\", text \"" << std::string(text, n)
                    << "\", field \"" << field << "\", runtime \"" << runtime << "\"";
    }
  }
  EXPECT_EQ(0, failures);
}

}  // namespace
