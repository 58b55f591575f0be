// Input values into record bytes (and memo files) for load, with a clear word for each value
// that does not fit. Numbers are stored as the decimal text they were written as.
#include "tools/db3/db3_values.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/memo.h"
#include "engine/values/xb_datenum.h"
#include "engine/xb_file.h"

namespace db3 {

namespace {

// Takes off spaces only; a tab or line break stays and makes the value fail later checks. A text
// of spaces alone becomes empty.
std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// An empty text is refused, so a missing part of a date never passes as 0.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks neither digits nor overflow: callers pass at most four characters that AllDigits has
// accepted.
int Number(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// A calendar date from its parts, by the engine's own check.
bool CalendarDate(int y, int m, int d) {
  // The ranges keep the text at exactly eight digits; a month of 100 would shift the day's digits.
  // Whether the day exists is left to xbParseDate.
  char digits[40];
  if (y < 0 || y > 9999 || m < 0 || m > 99 || d < 0 || d > 99) return false;
  std::snprintf(digits, sizeof digits, "%04d%02d%02d", y, m, d);
  int32_t yy, mm, dd;
  return xbParseDate(&yy, &mm, &dd, digits, kXbDateYMD8) == 0;
}

// "A<sep>B<sep>YEAR" with one or two digits in A and B and four in the year.
bool ThreeParts(std::string_view s, char sep, int* a, int* b, int* year) {
  // Exactly two separators are required. The outputs are written only on success, so a caller can
  // try another form after a false.
  size_t one = s.find(sep), two = one == std::string_view::npos ? one : s.find(sep, one + 1);
  if (two == std::string_view::npos || s.find(sep, two + 1) != std::string_view::npos) return false;
  std::string_view pa = s.substr(0, one), pb = s.substr(one + 1, two - one - 1),
                   py = s.substr(two + 1);
  if (!AllDigits(pa) || !AllDigits(pb) || !AllDigits(py) || pa.size() > 2 || pb.size() > 2 ||
      py.size() != 4)
    return false;
  *a = Number(pa);
  *b = Number(pb);
  *year = Number(py);
  return true;
}

// Fills the field with spaces first and cuts bytes that are too long, so callers that must not
// lose any check the length before. Aligned right, "57" in a field of 10 bytes starts at its
// ninth.
void PutText(uint8_t* record, const DbfField& f, const std::string& bytes, bool right) {
  std::memset(record + f.offset, ' ', f.length);
  size_t n = bytes.size() < f.length ? bytes.size() : f.length;
  std::memcpy(record + f.offset + (right ? f.length - n : 0), bytes.data(), n);
}

std::string Chars(size_t n) {
  return std::to_string(n) + (n == 1 ? " character" : " characters");
}

// A boolean is told by its truth and not its text, so true goes into a character or memo field as
// the word "true".
std::string Shown(const InValue& v) {
  if (v.kind == InValue::kBool) return v.truth ? "true" : "false";
  return v.text;
}

// With replace the conversion cannot fail. Without it the first character that does not fit is
// named in problem.
bool ToCodePage(const std::string& text, CodePage page, bool replace, std::string* bytes,
                std::string* problem) {
  if (replace) {
    FromUtf8Replacing(text, page, bytes);
    return true;
  }
  size_t bad = 0;
  if (FromUtf8(text, page, bytes, &bad)) return true;
  // For broken UTF-8 these words already give the reason, so the code page is named only for a
  // valid character it lacks.
  std::string what = CharacterWords(text, bad);
  *problem = what +
             (what.find("not UTF-8") == std::string::npos
                  ? std::string(" is not in code page ") + PageName(page)
                  : "") +
             " (--replace stores ? for it)";
  return false;
}

}  // namespace

// Returns whether the text has the form A/B/YYYY, not whether it is a date; the two flags say
// which readings exist. 03/04/2024 sets both, 25/12/2024 only day_first.
bool SlashDate(std::string_view s, bool* month_first, bool* day_first) {
  int a, b, y;
  if (!ThreeParts(s, '/', &a, &b, &y)) return false;
  *month_first = CalendarDate(y, a, b);
  *day_first = CalendarDate(y, b, a);
  return true;
}

// Slashed dates with the year last are taken only when the caller gives an order. The outputs are
// set only for a date that exists.
bool ParseInputDate(std::string_view s, SlashOrder order, int* year, int* month, int* day) {
  int y = 0, m = 0, d = 0, a, b;
  // Both separators must be the same, so 2024-03/04 is refused. The length is tested first because
  // the characters are then read by index.
  if (s.size() == 10 && (s[4] == '-' || s[4] == '/') && s[7] == s[4] && AllDigits(s.substr(0, 4)) &&
      AllDigits(s.substr(5, 2)) && AllDigits(s.substr(8, 2))) {
    y = Number(s.substr(0, 4)), m = Number(s.substr(5, 2)), d = Number(s.substr(8, 2));
  } else if (s.size() == 8 && AllDigits(s)) {
    // The dotted form after this one has an empty body, since ThreeParts fills day, month and year
    // itself.
    y = Number(s.substr(0, 4)), m = Number(s.substr(4, 2)), d = Number(s.substr(6, 2));
  } else if (ThreeParts(s, '.', &d, &m, &y)) {
  } else if (order != SlashOrder::kNone && ThreeParts(s, '/', &a, &b, &y)) {
    m = order == SlashOrder::kMonthFirst ? a : b;
    d = order == SlashOrder::kMonthFirst ? b : a;
  } else {
    return false;
  }
  if (!CalendarDate(y, m, d)) return false;
  *year = y, *month = m, *day = d;
  return true;
}

// The field is blanked before anything else. Null and empty values therefore return true with a
// blank field, and a refused value leaves it blank too.
bool StoreValue(const DbfField& f, const InValue& v, uint8_t* record, int32_t memo, CodePage page,
                const StoreRules& rules, std::string* problem) {
  std::memset(record + f.offset, ' ', f.length);
  if (v.kind == InValue::kNull) return true;
  if (v.kind == InValue::kNested) {
    *problem = "a JSON object or array is not a field value";
    return false;
  }
  switch (f.type) {
    case 'C': {
      std::string bytes;
      if (!ToCodePage(Shown(v), page, rules.replace, &bytes, problem)) return false;
      while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
      // Measured after conversion, in bytes of the code page and without trailing spaces: "abc"
      // with two spaces after it fits a field of 3.
      if (bytes.size() > f.length) {
        *problem = "the text has " + Chars(bytes.size()) + "; the field holds " + Chars(f.length);
        return false;
      }
      PutText(record, f, bytes, false);
      return true;
    }
    case 'N':
    case 'F': {
      if (v.kind == InValue::kBool) {
        *problem = "a number is expected";
        return false;
      }
      std::string s = Trimmed(v.text);
      if (s.empty()) return true;
      std::string fitted;
      if (!FitNumberText(s, f.length, f.decimals, &fitted, problem)) return false;
      // Copies the full width of the field, so FitNumberText must give a text of at least that
      // length.
      std::memcpy(record + f.offset, fitted.data(), f.length);
      return true;
    }
    case 'D': {
      if (v.kind != InValue::kText) {
        *problem = "a date YYYY-MM-DD is expected";
        return false;
      }
      std::string s = Trimmed(v.text);
      if (s.empty()) return true;
      int y, m, d;
      if (!ParseInputDate(s, rules.dates, &y, &m, &d)) {
        // The hint comes only when no slash order was given and both readings are real dates, as
        // with 03/04/2024. With an order such a text would have been accepted above.
        bool month_first = false, day_first = false;
        *problem = "'" + s + "' is not a date YYYY-MM-DD";
        if (SlashDate(s, &month_first, &day_first) && month_first && day_first)
          *problem += " (A/B/YYYY reads as month/day and as day/month alike)";
        return false;
      }
      char out[8];
      // Each part is written from its last digit back, which gives the leading zeros: 2024, 3 and
      // 7 become 20240307. The remainders keep each part within its width.
      int parts[3] = {y % 10000, m % 100, d % 100}, widths[3] = {4, 2, 2};
      for (int k = 0, at = 0; k < 3; at += widths[k++])
        for (int w = widths[k] - 1, v = parts[k]; w >= 0; --w, v /= 10)
          out[at + w] = char('0' + v % 10);
      std::memcpy(record + f.offset, out, 8 < f.length ? 8 : f.length);
      return true;
    }
    case 'L': {
      // Stays 0 while no accepted word matches, which is the refusal below.
      char c = 0;
      if (v.kind == InValue::kBool) {
        c = v.truth ? 'T' : 'F';
      } else {
        std::string s = Trimmed(v.text);
        for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        // Unknown is stored as a blank field, not as '?'.
        if (s.empty() || s == "?") return true;
        if (s == "T" || s == "TRUE" || s == "Y" || s == "YES" || s == ".T." || s == "1") c = 'T';
        if (s == "F" || s == "FALSE" || s == "N" || s == "NO" || s == ".F." || s == "0") c = 'F';
      }
      if (!c) {
        *problem = "'" + Shown(v) + "' is not a logical value (true or false)";
        return false;
      }
      record[f.offset] = uint8_t(c);
      return true;
    }
    case 'M': {
      // Memo text is not trimmed, so one of spaces alone is stored; an empty one takes no block
      // and leaves the field blank.
      std::string text = Shown(v);
      if (text.empty()) return true;
      std::string bytes;
      if (!ToCodePage(text, page, rules.replace, &bytes, problem)) return false;
      // Looked for after conversion, since the converted bytes are the ones stored.
      if (bytes.find(char(kXbMemoEndByte)) != std::string::npos) {
        *problem = "a memo cannot hold the byte 0x1A";
        return false;
      }
      if (bytes.size() + 2 > size_t(kXbMemoMaxBlocks) * kXbMemoBlockSize) {
        *problem = "the memo has " + std::to_string(bytes.size()) +
                   " bytes; a memo holds at most " +
                   std::to_string(kXbMemoMaxBlocks * kXbMemoBlockSize - 2);
        return false;
      }
      // A dry run has made the checks on the text by now. It writes no memo and needs no memo
      // file, and "1" stands in for the block number.
      if (rules.dry) {
        PutText(record, f, "1", true);
        return true;
      }
      if (memo < 0) {
        *problem = "no memo file is open";
        return false;
      }
      // The memo is written first, and the field gets its block number, right-aligned in decimal,
      // only when that succeeded.
      uint32_t block = 0;
      int32_t rc = xbMemoWriteBytes(memo, &block, bytes.data(), uint32_t(bytes.size()), kXbMemoNew);
      if (rc < 0) {
        *problem = "the memo cannot be written: " + ErrorText(rc);
        return false;
      }
      PutText(record, f, std::to_string(block), true);
      return true;
    }
    default:
      *problem = std::string("fields of type ") + f.type + " cannot be loaded";
      return false;
  }
}

}  // namespace db3
