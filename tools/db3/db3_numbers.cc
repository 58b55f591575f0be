// Numbers as decimal text, the way a data file holds them: checked and aligned without ever
// passing through a double, so that a 19-digit value keeps every digit.
#include <cctype>

#include "tools/db3/db3_values.h"

namespace db3 {

namespace {

constexpr int kMaxExponent = 400;  // beyond any field: 19 characters at most

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// The parts of a decimal text: sign, the digits with the point's position among them.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros beyond those the point needs
  int point = 0;       // digits before the point (may be negative or past the end)
};

bool ParseDecimal(std::string_view s, Decimal* d, bool allow_exponent) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) d->negative = s[i++] == '-';
  size_t count = 0;
  bool seen_point = false;
  for (; i < s.size(); ++i) {
    if (Digit(s[i])) {
      d->digits.push_back(s[i]);
      if (!seen_point) ++d->point;
      ++count;
    } else if (s[i] == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (count == 0) return false;
  if (i < s.size() && allow_exponent && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool minus = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) minus = s[i++] == '-';
    if (i == s.size()) return false;
    int e = 0;
    for (; i < s.size() && Digit(s[i]); ++i)
      if (e < kMaxExponent) e = e * 10 + (s[i] - '0');
    d->point += minus ? -e : e;
  }
  if (i != s.size()) return false;
  // Leading zeros before the point carry nothing.
  size_t lead = 0;
  while (lead < d->digits.size() && d->digits[lead] == '0' && d->point > 0) ++lead, --d->point;
  d->digits.erase(0, lead);
  return true;
}

}  // namespace

bool IsNumberText(std::string_view s) {
  size_t i = 0, n = s.size(), digits = 0;
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  while (i < n && Digit(s[i])) ++i, ++digits;
  if (i < n && s[i] == '.')
    for (++i; i < n && Digit(s[i]);) ++i, ++digits;
  return digits > 0 && i == n;
}

bool JsonNumberText(std::string_view s, std::string* out) {
  out->clear();
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    if (s[i] == '-') out->push_back('-');
    ++i;
  }
  size_t int_begin = i;
  while (i < s.size() && Digit(s[i])) ++i;
  std::string_view whole = s.substr(int_begin, i - int_begin);
  std::string_view fraction;
  if (i < s.size() && s[i] == '.') {
    size_t f = ++i;
    while (i < s.size() && Digit(s[i])) ++i;
    fraction = s.substr(f, i - f);
  }
  if (i != s.size() || (whole.empty() && fraction.empty())) return false;
  while (whole.size() > 1 && whole[0] == '0') whole.remove_prefix(1);
  if (whole.empty()) whole = "0";
  out->append(whole);
  if (!fraction.empty()) {
    out->push_back('.');
    out->append(fraction);
  }
  return true;
}

namespace {

// The common shape, [sign]digits[.digits] that fits, straight into out (width characters); false
// for anything else, which the general path then handles with its message.
bool FitPlainNumber(std::string_view s, int width, int decimals, char* out) {
  size_t i = 0, n = s.size();
  bool negative = false;
  if (i < n && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  size_t sign = i;
  while (i < n && s[i] == '0') ++i;  // leading zeros carry nothing
  size_t whole_at = i;
  while (i < n && Digit(s[i])) ++i;
  size_t whole = i - whole_at, fraction_at = i, fraction = 0;
  bool zeros = whole_at > sign;
  if (i < n && s[i] == '.') {
    fraction_at = ++i;
    while (i < n && Digit(s[i])) ++i;
    fraction = i - fraction_at;
  }
  if (i != n || (whole == 0 && fraction == 0 && !zeros)) return false;
  size_t kept = fraction;
  while (kept > size_t(decimals))
    if (s[fraction_at + --kept] != '0') return false;
  // sign, whole digits (or "0"), point and decimals; the "0" goes when only it keeps the fit.
  size_t body = (whole ? whole : 1) + (decimals > 0 ? size_t(decimals) + 1 : 0);
  bool drop_zero = false;
  if ((negative ? 1 : 0) + body > size_t(width) && whole == 0 && decimals > 0) {
    drop_zero = true;
    --body;
  }
  size_t total = (negative ? 1 : 0) + body;
  if (total > size_t(width)) return false;
  char* p = out;
  for (size_t k = total; k < size_t(width); ++k) *p++ = ' ';
  if (negative) *p++ = '-';
  if (whole) {
    for (size_t k = 0; k < whole; ++k) *p++ = s[whole_at + k];
  } else if (!drop_zero) {
    *p++ = '0';
  }
  if (decimals > 0) {
    *p++ = '.';
    for (size_t k = 0; k < size_t(decimals); ++k) *p++ = k < kept ? s[fraction_at + k] : '0';
  }
  return true;
}

}  // namespace

bool FitNumberText(std::string_view text, int width, int decimals, std::string* out,
                   std::string* problem) {
  char plain[64];
  if (width > 0 && width <= int(sizeof plain) && decimals >= 0 &&
      FitPlainNumber(text, width, decimals, plain)) {
    out->assign(plain, size_t(width));
    return true;
  }
  Decimal d;
  if (!ParseDecimal(text, &d, true)) {
    *problem = "'" + std::string(text) + "' is not a number";
    return false;
  }
  // The digits before the point and after it, as the field will hold them.
  std::string whole, fraction;
  int n = int(d.digits.size());
  for (int k = d.point > n ? n : d.point; k < d.point; ++k) whole.push_back('0');
  if (d.point > 0) whole.insert(0, d.digits.substr(0, size_t(d.point > n ? n : d.point)));
  for (int k = d.point; k < 0; ++k) fraction.push_back('0');
  if (d.point < n) fraction += d.digits.substr(size_t(d.point > 0 ? d.point : 0));
  while (int(fraction.size()) > decimals) {
    if (fraction.back() != '0') {
      *problem = "the number " + std::string(text) + " has more than " + std::to_string(decimals) +
                 (decimals == 1 ? " decimal" : " decimals") + "; the field holds " +
                 std::to_string(decimals);
      return false;
    }
    fraction.pop_back();
  }
  fraction.resize(size_t(decimals), '0');
  bool zero_whole = whole.empty();
  std::string body = (zero_whole ? std::string("0") : whole);
  if (decimals > 0) body += "." + fraction;
  std::string sign = d.negative ? "-" : "";
  if (int(sign.size() + body.size()) > width && zero_whole && decimals > 0) body.erase(0, 1);
  body = sign + body;
  if (int(body.size()) > width) {
    *problem = "the number " + std::string(text) + " does not fit " + std::to_string(width) +
               " characters with " + std::to_string(decimals) +
               (decimals == 1 ? " decimal" : " decimals");
    return false;
  }
  out->assign(size_t(width) - body.size(), ' ');
  out->append(body);
  return true;
}

}  // namespace db3
