// Exact decimal numbers as numeric fields store them: sums whose digits are added as whole
// numbers of the smallest unit seen (10^-scale), and the arithmetic of values computed for fields,
// both in 64 bits while they fit and in a wide integer beyond, never through a double, so that the
// sum of any number of 19-digit values keeps every digit and 0.10 * 1.15 is 0.115.
#ifndef XB_TOOLS_DB3_DB3_DECIMAL_H_
#define XB_TOOLS_DB3_DB3_DECIMAL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace db3 {

// A decimal text [sign]digits[.digits] between blanks (trailing NUL bytes count as blanks): its
// sign and where its digits lie, leading zeros of the integer part and trailing zeros of the
// fraction left out.
struct DecimalParts {
  bool blank = true;
  bool negative = false;
  size_t int_at = 0, int_end = 0, frac_at = 0, frac_end = 0;
  size_t whole() const { return int_end - int_at; }       // significant integer digits
  size_t fraction() const { return frac_end - frac_at; }  // fraction digits up to the last non-zero
};
// False when the text is neither blank nor such a number.
bool SplitDecimal(std::string_view text, DecimalParts* out);

// A natural number of any size, in base 10^9 limbs, least significant first (none for zero).
class WideNumber {
 public:
  void Add(uint64_t v);
  void Add(const WideNumber& other);
  void Subtract(const WideNumber& other);  // Requires: other is not larger
  void MultiplyByPowerOfTen(int n);
  void Multiply(const WideNumber& other);
  uint32_t DivideBy(uint32_t divisor);  // the remainder
  // Divides by a divisor that is not zero; the remainder goes to *rest.
  void DivideBy(const WideNumber& divisor, WideNumber* rest);
  int Compare(const WideNumber& other) const;
  bool IsZero() const { return limbs_.empty(); }
  // The value in 64 bits; false when it does not fit.
  bool Fits64(uint64_t* out) const;
  std::string Digits() const;  // "0" for zero

 private:
  void Trim();
  std::vector<uint32_t> limbs_;
};

class DecimalSum {
 public:
  // scale: the decimals expected (the field's); a value with more raises it.
  explicit DecimalSum(int scale = 0) : scale_(scale) {}
  // Adds a number written [sign]digits[.digits] with blanks around it; blank text adds nothing.
  // False, adding nothing, when the text is not such a number.
  bool Add(std::string_view text);
  // The sum with scale() decimals: "-1234.50", "0.00".
  std::string Text() const;
  // The sum divided by count (not 0), rounded half away from zero at scale() + extra decimals;
  // trailing zeros beyond scale() decimals are dropped.
  std::string Mean(uint32_t count, int extra) const;
  int scale() const { return scale_; }

 private:
  void Carry();  // the 64-bit parts into the wide ones
  void RaiseScale(int scale);
  // The sum's magnitude, in units of 10^-scale, and its sign.
  WideNumber Magnitude(bool* negative) const;
  int scale_;
  uint64_t small_[2] = {0, 0};  // positive and negative values not yet carried
  WideNumber wide_[2];
};

// A magnitude in units of 10^-scale as decimal text with scale decimals ("-" first when negative).
std::string DecimalText(const WideNumber& magnitude, bool negative, int scale);

// A signed decimal number of any size: its digits as a whole number and the decimals among them.
// Sums, differences and products are exact; a quotient is cut after the decimals asked for.
class ExactNumber {
 public:
  ExactNumber() = default;  // 0
  // [sign]digits[.digits] between blanks, or blanks alone (0); false for any other text.
  static bool Parse(std::string_view text, ExactNumber* out);
  // The shortest decimal text that reads back as the double (which is finite).
  static ExactNumber OfDouble(double v);

  void Negate() { negative_ = !negative_; }
  void Add(const ExactNumber& other);
  void Subtract(const ExactNumber& other);
  void Multiply(const ExactNumber& other);
  // This divided by other (not zero), cut toward zero after `decimals` decimals.
  void Divide(const ExactNumber& other, int decimals);
  // Cut toward zero after `decimals` decimals when it has more.
  void LimitDecimals(int decimals);
  bool IsZero() const;
  int decimals() const { return scale_; }
  // Digits before the point (0 for a number below 1).
  size_t IntegerDigits() const;
  // Rounded half away from zero to `decimals` decimals: "-12.35", "0", "0.50".
  std::string Rounded(int decimals) const;

 private:
  WideNumber Wide() const;
  void SetWide(const WideNumber& w);
  // The magnitude in units of 10^-scale (scale not below the number's own).
  bool SmallAt(int scale, uint64_t* out) const;
  WideNumber WideAt(int scale) const;
  void AddSigned(const ExactNumber& other, bool negate);
  bool negative_ = false;
  int scale_ = 0;
  bool wide_ = false;  // the magnitude is in big_ rather than small_
  uint64_t small_ = 0;
  WideNumber big_;
};

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_DECIMAL_H_
