// Field values: record bytes to JSON and text for dump, and input values back into record bytes
// (and memo files) for load, with a clear word for each value that does not fit.
#include "tools/db3/db3_values.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/memo.h"
#include "engine/xb_file.h"
#include "values/xb_datenum.h"

namespace db3 {

namespace {

std::string Trimmed(const uint8_t* p, size_t n, bool leading) {
  size_t b = 0, e = n;
  if (leading)
    while (b < e && (p[b] == ' ' || p[b] == 0)) ++b;
  while (e > b && (p[e - 1] == ' ' || p[e - 1] == 0)) --e;
  return std::string(reinterpret_cast<const char*>(p + b), e - b);
}

// A plain decimal text: optional sign, digits, optional point and digits.
bool IsNumberText(const std::string& s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  return digits > 0 && i == s.size();
}

bool ParseDateText(const std::string& s, int* y, int* m, int* d) {
  std::string digits;
  if (s.size() == 10 && s[4] == '-' && s[7] == '-')
    digits = s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2);
  else if (s.size() == 8)
    digits = s;
  else
    return false;
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  int32_t yy, mm, dd;
  if (xbParseDate(&yy, &mm, &dd, digits.c_str(), kXbDateYMD8) != 0) return false;
  *y = yy;
  *m = mm;
  *d = dd;
  return true;
}

void PutText(uint8_t* record, const DbfField& f, const std::string& bytes, bool right) {
  std::memset(record + f.offset, ' ', f.length);
  size_t n = bytes.size() < f.length ? bytes.size() : f.length;
  std::memcpy(record + f.offset + (right ? f.length - n : 0), bytes.data(), n);
}

std::string Chars(size_t n) {
  return std::to_string(n) + (n == 1 ? " character" : " characters");
}

}  // namespace

Json FieldValue(const DbfField& f, const uint8_t* record, int32_t memo, CodePage page,
                std::string* problem) {
  const uint8_t* p = record + f.offset;
  switch (f.type) {
    case 'C': {
      std::string s = Trimmed(p, f.length, false);
      return ToUtf8(s.data(), s.size(), page);
    }
    case 'N':
    case 'F': {
      std::string s = Trimmed(p, f.length, true);
      if (s.empty() || !IsNumberText(s)) return nullptr;
      if (s.find('.') == std::string::npos && s.size() < 19)
        return Json(std::strtoll(s.c_str(), nullptr, 10));
      return Json(std::strtod(s.c_str(), nullptr));
    }
    case 'D': {
      std::string s = Trimmed(p, f.length, true);
      if (s.empty()) return nullptr;
      int y, m, d;
      if (!ParseDateText(s, &y, &m, &d)) return ToUtf8(s.data(), s.size(), page);
      char out[16];
      std::snprintf(out, sizeof out, "%04d-%02d-%02d", y % 10000, m % 100, d % 100);
      return std::string(out);
    }
    case 'L': {
      switch (p[0]) {
        case 'T':
        case 't':
        case 'Y':
        case 'y':
          return true;
        case 'F':
        case 'f':
        case 'N':
        case 'n':
          return false;
        default:
          return nullptr;
      }
    }
    case 'M': {
      std::string s = Trimmed(p, f.length, true);
      if (s.empty()) return nullptr;
      for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) {
          *problem = "the memo field holds '" + s + "', not a block number";
          return nullptr;
        }
      uint32_t block = uint32_t(std::strtoul(s.c_str(), nullptr, 10));
      if (block == 0) return nullptr;
      if (memo < 0) {
        *problem = "no memo file is open for memo block " + s;
        return nullptr;
      }
      char* text = nullptr;
      uint32_t length = 0;
      int32_t rc = xbMemoReadBytes(memo, block, &text, &length, 0);
      if (rc < 0 || !text) {
        *problem = "memo block " + s + " cannot be read: " + ErrorText(rc) + " (" +
                   std::to_string(rc) + ")";
        if (text) xbFree(text);
        return nullptr;
      }
      std::string out = ToUtf8(text, length, page);
      xbFree(text);
      return out;
    }
    default:
      return nullptr;
  }
}

std::string ValueText(const Json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  return v.dump();
}

bool StoreValue(const DbfField& f, const Json& v, uint8_t* record, int32_t memo, CodePage page,
                std::string* problem) {
  std::memset(record + f.offset, ' ', f.length);
  if (v.is_null()) return true;
  switch (f.type) {
    case 'C': {
      std::string text = v.is_string() ? v.get<std::string>() : ValueText(v);
      std::string bytes;
      size_t bad = 0;
      if (!FromUtf8(text, page, &bytes, &bad)) {
        *problem =
            "character " + std::to_string(bad + 1) + " is not UTF-8 or not in the file's code page";
        return false;
      }
      while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
      if (bytes.size() > f.length) {
        *problem = "the text has " + Chars(bytes.size()) + "; the field holds " + Chars(f.length);
        return false;
      }
      PutText(record, f, bytes, false);
      return true;
    }
    case 'N':
    case 'F': {
      double value;
      if (v.is_number()) {
        value = v.get<double>();
      } else if (v.is_string()) {
        std::string s = v.get<std::string>();
        while (!s.empty() && s.front() == ' ') s.erase(s.begin());
        while (!s.empty() && s.back() == ' ') s.pop_back();
        if (s.empty()) return true;
        if (!IsNumberText(s)) {
          *problem = "'" + s + "' is not a number";
          return false;
        }
        value = std::strtod(s.c_str(), nullptr);
      } else {
        *problem = "a number is expected";
        return false;
      }
      if (!std::isfinite(value)) {
        *problem = "the number is not finite";
        return false;
      }
      char buf[kXbNumberWidthMax + 1];
      if (!xbFormatNumber(f.length, f.decimals, buf, value) || std::strlen(buf) != f.length) {
        *problem = "the number " + ValueText(v) + " does not fit " + std::to_string(f.length) +
                   " characters with " + std::to_string(f.decimals) + " decimals";
        return false;
      }
      std::memcpy(record + f.offset, buf, f.length);
      return true;
    }
    case 'D': {
      if (!v.is_string()) {
        *problem = "a date YYYY-MM-DD is expected";
        return false;
      }
      std::string s = v.get<std::string>();
      if (s.empty()) return true;
      int y, m, d;
      if (!ParseDateText(s, &y, &m, &d)) {
        *problem = "'" + s + "' is not a date YYYY-MM-DD";
        return false;
      }
      char out[16];
      std::snprintf(out, sizeof out, "%04d%02d%02d", y % 10000, m % 100, d % 100);
      std::memcpy(record + f.offset, out, 8 < f.length ? 8 : f.length);
      return true;
    }
    case 'L': {
      char c = 0;
      if (v.is_boolean()) {
        c = v.get<bool>() ? 'T' : 'F';
      } else if (v.is_string()) {
        std::string s = v.get<std::string>();
        for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        if (s.empty() || s == "?") return true;
        if (s == "T" || s == "TRUE" || s == "Y" || s == "YES" || s == ".T." || s == "1") c = 'T';
        if (s == "F" || s == "FALSE" || s == "N" || s == "NO" || s == ".F." || s == "0") c = 'F';
      }
      if (!c) {
        *problem = "'" + ValueText(v) + "' is not a logical value (true or false)";
        return false;
      }
      record[f.offset] = uint8_t(c);
      return true;
    }
    case 'M': {
      std::string text = v.is_string() ? v.get<std::string>() : ValueText(v);
      if (text.empty()) return true;
      std::string bytes;
      size_t bad = 0;
      if (!FromUtf8(text, page, &bytes, &bad)) {
        *problem =
            "character " + std::to_string(bad + 1) + " is not UTF-8 or not in the file's code page";
        return false;
      }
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
      if (memo < 0) {
        *problem = "no memo file is open";
        return false;
      }
      uint32_t block = 0;
      int32_t rc = xbMemoWriteBytes(memo, &block, bytes.data(), uint32_t(bytes.size()), kXbMemoNew);
      if (rc < 0) {
        *problem = "the memo cannot be written: " + ErrorText(rc) + " (" + std::to_string(rc) + ")";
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

bool StoreText(const DbfField& f, const std::string& text, uint8_t* record, int32_t memo,
               CodePage page, std::string* problem) {
  if (text.empty()) return StoreValue(f, nullptr, record, memo, page, problem);
  return StoreValue(f, Json(text), record, memo, page, problem);
}

}  // namespace db3
