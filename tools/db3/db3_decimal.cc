// Wide whole numbers and exact decimal sums.
#include "tools/db3/db3_decimal.h"

#include <algorithm>
#include <charconv>

namespace db3 {

namespace {

// Base 10^9 lets two limbs and a carry add up to at most 1999999999, which fits 32 bits, and keeps
// the product of two limbs within 64.
constexpr uint32_t kBase = 1000000000;  // one limb holds nine decimal digits
constexpr int kLimbDigits = 9;
constexpr size_t kMaxSmallDigits = 19;  // any 19-digit number fits 64 bits

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// Each operation leaves no zero limb at the top: IsZero tests for an empty vector, Compare looks
// at the limb count first, and Digits prints the top limb without padding.
void WideNumber::Trim() {
  while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
}

// Nine digits of v go into each limb, and a carry is put back into what is left of v. Adding 1 to
// a lone limb of 999999999 makes it 0 and leaves v at 1, which opens a second limb. Adding 0
// creates no limb.
void WideNumber::Add(uint64_t v) {
  for (size_t i = 0; v; ++i) {
    if (i == limbs_.size()) limbs_.push_back(0);
    uint64_t s = uint64_t(limbs_[i]) + v % kBase;
    v /= kBase;
    if (s >= kBase) s -= kBase, ++v;
    limbs_[i] = uint32_t(s);
  }
}

void WideNumber::Add(const WideNumber& other) {
  if (limbs_.size() < other.limbs_.size()) limbs_.resize(other.limbs_.size(), 0);
  uint32_t carry = 0;
  for (size_t i = 0; i < limbs_.size(); ++i) {
    uint32_t s = limbs_[i] + carry + (i < other.limbs_.size() ? other.limbs_[i] : 0);
    carry = s >= kBase;
    limbs_[i] = carry ? s - kBase : s;
    // Past the other number's limbs only a carry can still change anything, so the loop ends with
    // the first limb that produces none.
    if (!carry && i >= other.limbs_.size()) break;
  }
  if (carry) limbs_.push_back(1);
}

// The loop covers only this number's limbs and a borrow out of the top one has nowhere to go, so
// callers compare first and subtract the smaller magnitude.
void WideNumber::Subtract(const WideNumber& other) {
  int64_t borrow = 0;
  for (size_t i = 0; i < limbs_.size(); ++i) {
    int64_t d = int64_t(limbs_[i]) - borrow - (i < other.limbs_.size() ? other.limbs_[i] : 0);
    borrow = d < 0;
    limbs_[i] = uint32_t(borrow ? d + kBase : d);
  }
  Trim();
}

void WideNumber::MultiplyByPowerOfTen(int n) {
  while (n > 0 && !limbs_.empty()) {
    // At most nine digits per pass keep the factor within 10^9, so that limb times factor plus
    // carry fits 64 bits and the last carry fits one limb. For n = 20 the factors are 10^9, 10^9
    // and 100.
    int step = std::min(n, kLimbDigits);
    uint64_t factor = 1;
    for (int k = 0; k < step; ++k) factor *= 10;
    uint64_t carry = 0;
    for (uint32_t& limb : limbs_) {
      uint64_t p = uint64_t(limb) * factor + carry;
      limb = uint32_t(p % kBase);
      carry = p / kBase;
    }
    if (carry) limbs_.push_back(uint32_t(carry));
    n -= step;
  }
}

uint32_t WideNumber::DivideBy(uint32_t divisor) {
  uint64_t rest = 0;
  for (size_t i = limbs_.size(); i-- > 0;) {
    // The rest is below the divisor, so cur / divisor is below kBase and fits the limb, and cur
    // itself stays under 2^32 * 10^9.
    uint64_t cur = rest * kBase + limbs_[i];
    limbs_[i] = uint32_t(cur / divisor);
    rest = cur % divisor;
  }
  Trim();
  return uint32_t(rest);
}

void WideNumber::Multiply(const WideNumber& other) {
  if (limbs_.empty() || other.limbs_.empty()) {
    limbs_.clear();
    return;
  }
  // The product is built apart because every limb of both factors is read again for later rows.
  // Its length is the sum of both lengths, the most a product can need, so the carry loop below
  // cannot run past the end.
  std::vector<uint32_t> out(limbs_.size() + other.limbs_.size(), 0);
  for (size_t i = 0; i < limbs_.size(); ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < other.limbs_.size(); ++j) {
      // Below 10^18 + 2 * 10^9: within 64 bits.
      uint64_t p = uint64_t(limbs_[i]) * other.limbs_[j] + out[i + j] + carry;
      out[i + j] = uint32_t(p % kBase);
      carry = p / kBase;
    }
    for (size_t k = i + other.limbs_.size(); carry; ++k) {
      uint64_t p = out[k] + carry;
      out[k] = uint32_t(p % kBase);
      carry = p / kBase;
    }
  }
  limbs_ = std::move(out);
  Trim();
}

void WideNumber::DivideBy(const WideNumber& divisor, WideNumber* rest) {
  if (divisor.limbs_.size() == 1) {
    uint32_t r = DivideBy(divisor.limbs_[0]);
    *rest = WideNumber();
    rest->Add(r);
    return;
  }
  // Long division, a limb of the quotient at a time: the largest limb whose multiple of the
  // divisor the running remainder still holds, found by halving.
  WideNumber r;
  std::vector<uint32_t> q(limbs_.size(), 0);
  for (size_t i = limbs_.size(); i-- > 0;) {
    // Inserting at the front multiplies the remainder by 10^9 and adds the next limb. Trim then
    // removes the zero limb that appears when both were zero, which Compare depends on.
    r.limbs_.insert(r.limbs_.begin(), limbs_[i]);
    r.Trim();
    uint32_t lo = 0, hi = kBase - 1;
    while (lo < hi) {
      // The middle is rounded up so that lo = mid always advances; rounded down, the loop would
      // never end once hi is lo + 1. The multiple for lo always fits in r, beginning with 0.
      uint32_t mid = lo + (hi - lo + 1) / 2;
      WideNumber m = divisor;
      WideNumber f;
      f.Add(mid);
      m.Multiply(f);
      if (m.Compare(r) <= 0)
        lo = mid;
      else
        hi = mid - 1;
    }
    if (lo) {
      WideNumber m = divisor, f;
      f.Add(lo);
      m.Multiply(f);
      // This leaves r below the divisor, which is why the next quotient limb is again below kBase.
      r.Subtract(m);
    }
    q[i] = lo;
  }
  limbs_ = std::move(q);
  Trim();
  *rest = std::move(r);
}

bool WideNumber::Fits64(uint64_t* out) const {
  uint64_t v = 0;
  for (size_t i = limbs_.size(); i-- > 0;) {
    // Tested before multiplying, since the product itself could wrap. On false *out is not
    // written.
    if (v > (UINT64_MAX - limbs_[i]) / kBase) return false;
    v = v * kBase + limbs_[i];
  }
  *out = v;
  return true;
}

int WideNumber::Compare(const WideNumber& other) const {
  if (limbs_.size() != other.limbs_.size()) return limbs_.size() < other.limbs_.size() ? -1 : 1;
  for (size_t i = limbs_.size(); i-- > 0;)
    if (limbs_[i] != other.limbs_[i]) return limbs_[i] < other.limbs_[i] ? -1 : 1;
  return 0;
}

std::string WideNumber::Digits() const {
  if (limbs_.empty()) return "0";
  std::string s = std::to_string(limbs_.back());
  for (size_t i = limbs_.size() - 1; i-- > 0;) {
    std::string part = std::to_string(limbs_[i]);
    // Limbs below the top one need their leading zeros: limbs {5, 1} are 1000000005, not 15.
    s.append(size_t(kLimbDigits) - part.size(), '0');
    s += part;
  }
  return s;
}

// Reports positions in the caller's text and copies nothing. For "-007.50" it sets negative, the
// integer part to the 7 alone and the fraction to the 5 alone.
bool SplitDecimal(std::string_view text, DecimalParts* out) {
  *out = DecimalParts{};
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == 0)) --e;
  if (b == e) return true;
  out->blank = false;
  size_t i = b;
  if (text[i] == '-' || text[i] == '+') out->negative = text[i++] == '-';
  out->int_at = i;
  while (i < e && IsDigit(text[i])) ++i;
  // Without a point the fraction stays an empty range here, so its length is 0.
  out->int_end = out->frac_at = out->frac_end = i;
  if (i < e && text[i] == '.') {
    out->frac_at = ++i;
    while (i < e && IsDigit(text[i])) ++i;
    out->frac_end = i;
  }
  // One side of the point may be empty, so "5." and ".5" pass, while a lone sign or point, or
  // anything after the number, is refused.
  if (i != e || (out->int_at == out->int_end && out->frac_at == out->frac_end)) return false;
  while (out->int_at < out->int_end && text[out->int_at] == '0') ++out->int_at;
  while (out->frac_end > out->frac_at && text[out->frac_end - 1] == '0') --out->frac_end;
  return true;
}

bool DecimalSum::Add(std::string_view text) {
  DecimalParts n;
  if (!SplitDecimal(text, &n)) return false;
  if (n.blank) return true;
  const bool negative = n.negative;
  const size_t int_at = n.int_at, int_end = n.int_end, frac_at = n.frac_at, frac_end = n.frac_end;
  int decimals = int(frac_end - frac_at);
  // The scale is raised before the digits are counted, because the value is padded with zeros up
  // to scale_: at scale 2, "1.5" is added as 150.
  if (decimals > scale_) RaiseScale(decimals);
  size_t digits = (int_end - int_at) + size_t(scale_);
  uint64_t v = 0;
  if (digits <= kMaxSmallDigits) {
    for (size_t k = int_at; k < int_end; ++k) v = v * 10 + uint64_t(text[k] - '0');
    for (size_t k = frac_at; k < frac_end; ++k) v = v * 10 + uint64_t(text[k] - '0');
    for (int k = decimals; k < scale_; ++k) v *= 10;
    // Index 0 gathers the positive values and 1 the negative ones, both as magnitudes; Magnitude
    // takes their difference at the end.
    uint64_t& part = small_[negative];
    // When the 64-bit part would overflow, what it has gathered moves to the wide sum and it
    // starts again from v, so wide arithmetic is needed only now and then.
    if (part > UINT64_MAX - v) {
      wide_[negative].Add(part);
      part = 0;
    }
    part += v;
    return true;
  }
  // Wider than 64 bits: the digits as a wide number of the same unit.
  WideNumber w;
  for (size_t k = int_at; k < int_end; ++k) {
    w.MultiplyByPowerOfTen(1);
    w.Add(uint64_t(text[k] - '0'));
  }
  for (size_t k = frac_at; k < frac_end; ++k) {
    w.MultiplyByPowerOfTen(1);
    w.Add(uint64_t(text[k] - '0'));
  }
  w.MultiplyByPowerOfTen(scale_ - decimals);
  wide_[negative].Add(w);
  return true;
}

void DecimalSum::Carry() {
  for (int k = 0; k < 2; ++k) {
    wide_[k].Add(small_[k]);
    small_[k] = 0;
  }
}

// The 64-bit parts are carried first because they count in the old unit and could overflow if
// multiplied in place. From scale 2 to 4, a sum of 150 becomes 15000.
void DecimalSum::RaiseScale(int scale) {
  Carry();
  for (WideNumber& w : wide_) w.MultiplyByPowerOfTen(scale - scale_);
  scale_ = scale;
}

// Works on copies, so a sum can be read and then added to further. Equal totals give zero with
// *negative false.
WideNumber DecimalSum::Magnitude(bool* negative) const {
  WideNumber pos = wide_[0], neg = wide_[1];
  pos.Add(small_[0]);
  neg.Add(small_[1]);
  *negative = pos.Compare(neg) < 0;
  if (*negative) {
    neg.Subtract(pos);
    return neg;
  }
  pos.Subtract(neg);
  return pos;
}

std::string DecimalText(const WideNumber& magnitude, bool negative, int scale) {
  std::string digits = magnitude.Digits();
  // Zeros in front guarantee a digit before the point: 5 at scale 2 becomes "005" and then "0.05".
  if (digits.size() <= size_t(scale)) digits.insert(0, size_t(scale) + 1 - digits.size(), '0');
  if (scale > 0) digits.insert(digits.size() - size_t(scale), ".");
  return (negative && !magnitude.IsZero() ? "-" : "") + digits;
}

std::string DecimalSum::Text() const {
  bool negative = false;
  WideNumber m = Magnitude(&negative);
  return DecimalText(m, negative, scale_);
}

std::string DecimalSum::Mean(uint32_t count, int extra) const {
  bool negative = false;
  WideNumber m = Magnitude(&negative);
  // The extra decimals are made before dividing, while the digits still exist: 10.00 over 3 with
  // extra 2 is 100000 / 3 = 33333, or "3.3333".
  m.MultiplyByPowerOfTen(extra);
  uint32_t rest = m.DivideBy(count);
  // The magnitude has no sign, so adding 1 rounds away from zero for negative means too. The
  // doubling is done in 64 bits because it can exceed 32.
  if (uint64_t(rest) * 2 >= count) m.Add(1);
  std::string text = DecimalText(m, negative, scale_ + extra);
  // No more than extra zeros are dropped, so the field's own decimals and the zeros of a whole
  // number such as 40 survive.
  for (int k = 0; k < extra && text.back() == '0'; ++k) text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

namespace {

constexpr int kPowersIn64 = 19;  // 10^19 is the largest power of ten below 2^64

uint64_t PowerOfTen(int n) {
  uint64_t p = 1;
  for (int k = 0; k < n; ++k) p *= 10;
  return p;
}

}  // namespace

bool ExactNumber::Parse(std::string_view text, ExactNumber* out) {
  DecimalParts n;
  if (!SplitDecimal(text, &n)) return false;
  *out = ExactNumber();
  if (n.blank) return true;
  out->negative_ = n.negative;
  out->scale_ = int(n.fraction());
  std::string_view whole = text.substr(n.int_at, n.whole()),
                   fraction = text.substr(n.frac_at, n.fraction());
  if (whole.size() + fraction.size() <= kMaxSmallDigits) {
    for (char c : whole) out->small_ = out->small_ * 10 + uint64_t(c - '0');
    for (char c : fraction) out->small_ = out->small_ * 10 + uint64_t(c - '0');
    return true;
  }
  WideNumber w;
  for (std::string_view part : {whole, fraction})
    for (char c : part) {
      w.MultiplyByPowerOfTen(1);
      w.Add(uint64_t(c - '0'));
    }
  // Some 20-digit numbers still fit 64 bits, and SetWide moves those back to small_.
  out->SetWide(w);
  return true;
}

ExactNumber ExactNumber::OfDouble(double v) {
  char text[512];  // the fixed form of any double
  // The fixed format avoids an exponent, which Parse would refuse. An infinity or NaN is written
  // as letters, so Parse fails and the result stays 0.
  std::to_chars_result r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
  ExactNumber out;
  if (r.ec == std::errc()) Parse(std::string_view(text, size_t(r.ptr - text)), &out);
  return out;
}

bool ExactNumber::IsZero() const {
  return wide_ ? big_.IsZero() : small_ == 0;
}

WideNumber ExactNumber::Wide() const {
  if (wide_) return big_;
  WideNumber w;
  w.Add(small_);
  return w;
}

// Keeps the two forms apart: a magnitude that fits 64 bits is in small_ with big_ empty, and a
// larger one is in big_ with small_ at 0.
void ExactNumber::SetWide(const WideNumber& w) {
  wide_ = !w.Fits64(&small_);
  big_ = wide_ ? w : WideNumber();
  if (wide_) small_ = 0;
}

bool ExactNumber::SmallAt(int scale, uint64_t* out) const {
  // Beyond 19 places PowerOfTen itself would overflow, so the caller is sent to the wide form.
  if (wide_ || scale - scale_ > kPowersIn64) return false;
  return !__builtin_mul_overflow(small_, PowerOfTen(scale - scale_), out);
}

WideNumber ExactNumber::WideAt(int scale) const {
  WideNumber w = Wide();
  w.MultiplyByPowerOfTen(scale - scale_);
  return w;
}

// Both numbers are brought to the larger scale; equal signs add magnitudes, and different signs
// subtract the smaller from the larger, whose sign wins. For 1.5 - 2.25 that is 150 and 225 at
// scale 2, giving 75 and a negative sign: -0.75.
void ExactNumber::AddSigned(const ExactNumber& other, bool negate) {
  const bool other_negative = other.negative_ != negate;
  const int scale = std::max(scale_, other.scale_);
  uint64_t a = 0, b = 0, sum = 0;
  const bool small = SmallAt(scale, &a) && other.SmallAt(scale, &b);
  if (small && negative_ != other_negative) {
    small_ = a >= b ? a - b : b - a;
    if (a < b) negative_ = other_negative;
    scale_ = scale;
    return;
  }
  if (small && !__builtin_add_overflow(a, b, &sum)) {
    small_ = sum;
    scale_ = scale;
    return;
  }
  WideNumber x = WideAt(scale), y = other.WideAt(scale);
  if (negative_ == other_negative) {
    x.Add(y);
  } else if (x.Compare(y) >= 0) {
    x.Subtract(y);
  } else {
    y.Subtract(x);
    x = y;
    negative_ = other_negative;
  }
  scale_ = scale;
  SetWide(x);
}

void ExactNumber::Add(const ExactNumber& other) {
  AddSigned(other, false);
}

void ExactNumber::Subtract(const ExactNumber& other) {
  AddSigned(other, true);
}

void ExactNumber::Multiply(const ExactNumber& other) {
  negative_ = negative_ != other.negative_;
  scale_ += other.scale_;
  // The product goes to a separate variable because an overflowing one is stored wrapped, and
  // Wide() below still needs the old small_.
  uint64_t p = 0;
  if (!wide_ && !other.wide_ && !__builtin_mul_overflow(small_, other.small_, &p)) {
    small_ = p;
    return;
  }
  WideNumber w = Wide();
  w.Multiply(other.Wide());
  SetWide(w);
}

void ExactNumber::Divide(const ExactNumber& other, int decimals) {
  // |a| / |b| in units of 10^-decimals: |a| * 10^(decimals - sa + sb) / |b|.
  WideNumber a = Wide(), b = other.Wide(), rest;
  // For 1 / 0.3 to 2 decimals the shift is 2 - 0 + 1 = 3, and 1000 / 3 = 333 reads as 3.33. A
  // negative shift enlarges the divisor instead, so no digits of the dividend are lost before the
  // division.
  int shift = decimals - scale_ + other.scale_;
  if (shift >= 0)
    a.MultiplyByPowerOfTen(shift);
  else
    b.MultiplyByPowerOfTen(-shift);
  a.DivideBy(b, &rest);
  negative_ = negative_ != other.negative_;
  scale_ = decimals;
  SetWide(a);
}

void ExactNumber::LimitDecimals(int decimals) {
  if (scale_ <= decimals) return;
  int cut = scale_ - decimals;
  if (!wide_) {
    // A cut of more than 19 digits removes everything a 64-bit magnitude can hold.
    small_ = cut > kPowersIn64 ? 0 : small_ / PowerOfTen(cut);
  } else {
    WideNumber w = big_;
    // The divisor must fit 32 bits, so digits go nine at a time; cutting in steps gives the same
    // result as cutting once.
    for (; cut > 0; cut -= kLimbDigits)
      w.DivideBy(uint32_t(PowerOfTen(std::min(cut, kLimbDigits))));
    SetWide(w);
  }
  scale_ = decimals;
}

size_t ExactNumber::IntegerDigits() const {
  size_t n = wide_ ? big_.Digits().size() : std::to_string(small_).size();
  return n > size_t(scale_) ? n - size_t(scale_) : 0;
}

std::string ExactNumber::Rounded(int decimals) const {
  std::string digits = wide_ ? big_.Digits() : std::to_string(small_);
  if (digits.size() <= size_t(scale_)) digits.insert(0, size_t(scale_) + 1 - digits.size(), '0');
  if (scale_ > decimals) {
    // Half away from zero: the first digit cut off decides.
    bool up = digits[digits.size() - size_t(scale_ - decimals)] >= '5';
    // The padding above leaves at least one integer digit here, even when every fraction digit is
    // cut.
    digits.resize(digits.size() - size_t(scale_ - decimals));
    for (size_t i = digits.size(); up && i-- > 0;) {
      up = digits[i] == '9';
      digits[i] = up ? '0' : char(digits[i] + 1);
    }
    // A carry out of the first digit needs a new one: 9.96 to one decimal goes from "996" to "99",
    // then "00", then "100", giving "10.0".
    if (up) digits.insert(0, 1, '1');
  } else {
    digits.append(size_t(decimals - scale_), '0');
  }
  if (decimals > 0) digits.insert(digits.size() - size_t(decimals), ".");
  // Checked after rounding, so that -0.04 to one decimal is "0.0" without a sign.
  bool zero = digits.find_first_not_of("0.") == std::string::npos;
  return (negative_ && !zero ? "-" : "") + digits;
}

}  // namespace db3
