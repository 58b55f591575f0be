// Wide whole numbers and exact decimal sums.
#include "tools/db3/db3_decimal.h"

#include <algorithm>

namespace db3 {

namespace {

constexpr uint32_t kBase = 1000000000;  // one limb holds nine decimal digits
constexpr int kLimbDigits = 9;
constexpr size_t kMaxSmallDigits = 19;  // any 19-digit number fits 64 bits

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

void WideNumber::Trim() {
  while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
}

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
    if (!carry && i >= other.limbs_.size()) break;
  }
  if (carry) limbs_.push_back(1);
}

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
    uint64_t cur = rest * kBase + limbs_[i];
    limbs_[i] = uint32_t(cur / divisor);
    rest = cur % divisor;
  }
  Trim();
  return uint32_t(rest);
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
    s.append(size_t(kLimbDigits) - part.size(), '0');
    s += part;
  }
  return s;
}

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
  out->int_end = out->frac_at = out->frac_end = i;
  if (i < e && text[i] == '.') {
    out->frac_at = ++i;
    while (i < e && IsDigit(text[i])) ++i;
    out->frac_end = i;
  }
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
  if (decimals > scale_) RaiseScale(decimals);
  size_t digits = (int_end - int_at) + size_t(scale_);
  uint64_t v = 0;
  if (digits <= kMaxSmallDigits) {
    for (size_t k = int_at; k < int_end; ++k) v = v * 10 + uint64_t(text[k] - '0');
    for (size_t k = frac_at; k < frac_end; ++k) v = v * 10 + uint64_t(text[k] - '0');
    for (int k = decimals; k < scale_; ++k) v *= 10;
    uint64_t& part = small_[negative];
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

void DecimalSum::RaiseScale(int scale) {
  Carry();
  for (WideNumber& w : wide_) w.MultiplyByPowerOfTen(scale - scale_);
  scale_ = scale;
}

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
  m.MultiplyByPowerOfTen(extra);
  uint32_t rest = m.DivideBy(count);
  if (uint64_t(rest) * 2 >= count) m.Add(1);
  std::string text = DecimalText(m, negative, scale_ + extra);
  for (int k = 0; k < extra && text.back() == '0'; ++k) text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace db3
