// Field values for dump: read from the record bytes as they are stored and written as JSON or
// plain UTF-8 text without building any intermediate value.
#include <array>
#include <cstdio>
#include <cstring>

#include "engine/memo.h"
#include "engine/xb_file.h"
#include "platform/platform.h"
#include "tools/db3/db3_values.h"

namespace db3 {

namespace {

// The UTF-8 form of each byte of a code page, built once.
struct Utf8Table {
  // A character takes at most four bytes in UTF-8. The bytes have no terminator, so they are read
  // with the length kept beside them.
  std::array<std::array<char, 4>, 256> bytes;
  std::array<uint8_t, 256> length;
};

// Fills the page's table on the first call and hands out the same one afterwards. kOem has slot 1;
// any other page shares slot 0.
const Utf8Table& TableOf(CodePage page) {
  static Utf8Table tables[2];
  static bool built[2] = {false, false};
  int k = page == CodePage::kOem ? 1 : 0;
  if (!built[k]) {
    for (int b = 0; b < 256; ++b) {
      std::string s = ToUtf8(reinterpret_cast<const char*>(&b), 1, page);
      tables[k].length[size_t(b)] = uint8_t(s.size());
      std::memcpy(tables[k].bytes[size_t(b)].data(), s.data(), s.size());
    }
    built[k] = true;
  }
  return tables[k];
}

bool IsDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}

// NUL bytes count as blanks. With leading false only the end is cut, so the blanks a text starts
// with survive. The result points into the record bytes and copies nothing.
std::string_view Trim(const uint8_t* p, size_t n, bool leading) {
  size_t b = 0, e = n;
  if (leading)
    while (b < e && (p[b] == ' ' || p[b] == 0)) ++b;
  while (e > b && (p[e - 1] == ' ' || p[e - 1] == 0)) --e;
  return std::string_view(reinterpret_cast<const char*>(p + b), e - b);
}

// The caller must have checked that these characters are digits; the callers here pass at most
// four, which an int holds easily.
int Digits(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// The year has no lower limit: 0000 passes, and as a leap year. 1900 gets 28 days in February,
// 2000 gets 29.
bool CalendarDate(int y, int m, int d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// A memo field's text from the memo file; a pointer that leads nowhere is a problem.
Cell ReadMemo(const DbfField& f, const uint8_t* p, const MemoSource& memo, std::string* memo_text,
              std::string* problem) {
  Cell c;
  std::string_view s = Trim(p, f.length, true);
  if (s.empty()) return c;
  uint64_t block = 0;
  for (char ch : s) {
    if (!IsDigit(uint8_t(ch))) {
      *problem = "the memo field holds '" + std::string(s) + "', not a block number";
      return c;
    }
    // Digits are no longer added once the value reaches 0xFFFFFFFF, so a long run of them cannot
    // overflow 64 bits. 99999999999 stops at 9999999999 and is refused below as too large.
    if (block < 0xFFFFFFFFull) block = block * 10 + uint64_t(ch - '0');
  }
  // Block 0 means no memo, as a blank field does. This comes before the handle is checked, so such
  // a field is no problem even when no memo file is open.
  if (block == 0) return c;
  if (memo.handle < 0) {
    *problem = "no memo file is open for memo block " + std::string(s);
    return c;
  }
  char* text = nullptr;
  uint32_t length = 0;
  // Blocks count from 0, so with memo.blocks at 10 the last valid one is 9. A memo.blocks of 0
  // switches that test off and leaves it to the read to fail. The first test also ensures that the
  // cast to 32 bits loses nothing.
  int32_t rc = block > 0xFFFFFFFFull || (memo.blocks && block >= memo.blocks)
                   ? kXbFilePointerRepositionFailed
                   : xbMemoReadBytes(memo.handle, uint32_t(block), &text, &length, 0);
  if (rc < 0 || !text) {
    *problem = MemoReadProblem(std::string(s), rc, memo.blocks);
    if (text) xbFree(text);
    return c;
  }
  // The text moves into the caller's string so that the engine's buffer can be freed here.
  memo_text->assign(text, length);
  xbFree(text);
  c.kind = Cell::kText;
  c.bytes = *memo_text;
  return c;
}

}  // namespace

// Digits alone are not enough: 20240230 is refused, and so is 00000000, because its month is 0.
bool IsDateDigits(std::string_view s) {
  if (s.size() != 8) return false;
  for (char c : s)
    if (!IsDigit(uint8_t(c))) return false;
  return CalendarDate(Digits(s, 0, 4), Digits(s, 4, 2), Digits(s, 6, 2));
}

// With the wrong shape the outputs stay untouched. A well-formed date that is not in the calendar,
// such as 2024-02-30, still sets them before false is returned.
bool ParseIsoDate(std::string_view s, int* year, int* month, int* day) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!IsDigit(uint8_t(s[i]))) return false;
  *year = Digits(s, 0, 4);
  *month = Digits(s, 5, 2);
  *day = Digits(s, 8, 2);
  return CalendarDate(*year, *month, *day);
}

// Sets *text on every path, blank and damaged values included, so that ReadCell can show or
// convert it without trimming again.
Stored StoredState(const DbfField& f, const uint8_t* record, std::string_view* text) {
  const uint8_t* p = record + f.offset;
  switch (f.type) {
    case 'N':
    case 'F': {
      std::string_view s = Trim(p, f.length, true);
      *text = s;
      if (s.empty()) return Stored::kBlank;
      if (IsNumberText(s)) return Stored::kValue;
      return s.find_first_not_of('*') == std::string_view::npos ? Stored::kAsterisks
                                                                : Stored::kDamaged;
    }
    case 'D': {
      std::string_view s = Trim(p, f.length, true);
      *text = s;
      if (s.empty()) return Stored::kBlank;
      if (IsDateDigits(s)) return Stored::kValue;
      // IsDateDigits has already refused the zeros, so they must be told apart here from real
      // damage.
      return s == "00000000" ? Stored::kZeroDate : Stored::kDamaged;
    }
    case 'L':
      *text = std::string_view(reinterpret_cast<const char*>(p), 1);
      // Only the first byte counts. A NUL is damage here, although Trim takes it for a blank in
      // the other types.
      switch (p[0]) {
        case 'T':
        case 't':
        case 'Y':
        case 'y':
        case 'F':
        case 'f':
        case 'N':
        case 'n':
          return Stored::kValue;
        case ' ':
        case '?':  // other dBase programs store it for a logical never set
          return Stored::kBlank;
        default:
          return Stored::kDamaged;
      }
    default:
      *text = Trim(p, f.length, f.type != 'C');
      return text->empty() ? Stored::kBlank : Stored::kValue;
  }
}

std::string DamageText(const DbfField& f, std::string_view stored) {
  std::string shown = ToUtf8(stored.data(), stored.size(), CodePage::kAnsi);
  switch (f.type) {
    case 'N':
    case 'F':
      return "'" + shown + "' is not a number";
    case 'D':
      return "'" + shown + "' is not a date";
    default: {
      char b[8];
      // Shown in hexadecimal because the byte may not be printable.
      std::snprintf(b, sizeof b, "0x%02X", uint8_t(stored.empty() ? 0 : stored[0]));
      return std::string("the logical value ") + b + " is none of T, F, Y, N, ? or blank";
    }
  }
}

// A blocks of 0 leaves the size of the file out of the message.
std::string MemoReadProblem(const std::string& block, int32_t code, uint64_t blocks) {
  switch (code) {
    case kXbFilePointerRepositionFailed:
      return "memo block " + block + " lies past the end of the memo file" +
             (blocks == 0   ? std::string()
              : blocks == 1 ? std::string(" (1 block)")
                            : " (" + std::to_string(blocks) + " blocks)");
    case kXbFileCorrupted:
      return "the memo at block " + block + " is not terminated by 0x1A before the end of the file";
    case kXbBadFieldLength:
      return "the memo at block " + block + " runs on past 128 blocks (64 KiB), longer than a memo";
    default:
      return "memo block " + block + " cannot be read: " + ErrorText(code);
  }
}

Cell ReadCell(const DbfField& f, const uint8_t* record, const MemoSource& memo,
              std::string* memo_text, char date_out[10], std::string* problem) {
  const uint8_t* p = record + f.offset;
  Cell c;
  // Text and memo fields are handled before StoredState, which serves the types whose stored form
  // can be damaged.
  if (f.type == 'C') {
    c.kind = Cell::kText;
    c.bytes = Trim(p, f.length, false);
    return c;
  }
  if (f.type == 'M') return ReadMemo(f, p, memo, memo_text, problem);
  std::string_view s;
  switch (StoredState(f, record, &s)) {
    case Stored::kBlank:
      return c;
    case Stored::kAsterisks:
    case Stored::kZeroDate:
      c.blank_mark = true;
      return c;
    case Stored::kDamaged:
      // Shown as stored, so that nothing is hidden and a load of the dump refuses it.
      c.kind = Cell::kDamaged;
      c.bytes = s;
      *problem = DamageText(f, s);
      return c;
    case Stored::kValue:
      break;
  }
  switch (f.type) {
    case 'N':
    case 'F':
      c.kind = Cell::kNumber;
      c.bytes = s;
      return c;
    case 'D':
      // 19991231 becomes 1999-12-31. The ten characters fill date_out with no terminator.
      std::memcpy(date_out, s.data(), 4);
      date_out[4] = '-';
      std::memcpy(date_out + 5, s.data() + 4, 2);
      date_out[7] = '-';
      std::memcpy(date_out + 8, s.data() + 6, 2);
      c.kind = Cell::kDate;
      c.bytes = std::string_view(date_out, 10);
      return c;
    case 'L':
      // strchr would also find the terminating NUL of its list, but StoredState has already
      // reported a NUL byte as damaged, so p[0] is one of the eight letters here.
      c.kind = std::strchr("TtYy", p[0]) ? Cell::kTrue : Cell::kFalse;
      return c;
    default:
      return c;
  }
}

// Adds to *out without clearing it. Bytes below 0x80 are ASCII and skip the table.
void AppendUtf8Of(std::string_view bytes, CodePage page, std::string* out) {
  const Utf8Table& t = TableOf(page);
  for (char ch : bytes) {
    uint8_t b = uint8_t(ch);
    if (b < 0x80)
      out->push_back(ch);
    else
      out->append(t.bytes[b].data(), t.length[b]);
  }
}

void PutJsonString(Output* out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->Put('"');
  size_t run = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    uint8_t b = uint8_t(utf8[i]);
    // Bytes that need no escape, UTF-8 sequences included, only lengthen the run, which is written
    // in one piece at the next escape. For a"b that gives a, then the escaped quote, then b.
    if (b >= 0x20 && b != '"' && b != '\\') continue;
    out->Put(utf8.substr(run, i - run));
    run = i + 1;
    switch (b) {
      case '"':
        out->Put("\\\"");
        break;
      case '\\':
        out->Put("\\\\");
        break;
      case '\n':
        out->Put("\\n");
        break;
      case '\r':
        out->Put("\\r");
        break;
      case '\t':
        out->Put("\\t");
        break;
      default: {
        char e[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
        out->Put(std::string_view(e, 6));
      }
    }
  }
  // Whatever follows the last escape, or the whole string if there was none.
  out->Put(utf8.substr(run));
  out->Put('"');
}

void PutJson(Output* out, const Cell& c, CodePage page) {
  switch (c.kind) {
    case Cell::kNull:
      out->Put("null");
      return;
    case Cell::kTrue:
      out->Put("true");
      return;
    case Cell::kFalse:
      out->Put("false");
      return;
    case Cell::kNumber: {
      thread_local std::string number;
      // The stored digits are not written directly; if no JSON number can be made of them, null
      // keeps the output valid.
      if (JsonNumberText(c.bytes, &number))
        out->Put(number);
      else
        out->Put("null");
      return;
    }
    // A date holds only digits and hyphens, so it needs no escaping.
    case Cell::kDate:
      out->Put('"');
      out->Put(c.bytes);
      out->Put('"');
      return;
    case Cell::kText:
    case Cell::kDamaged: {
      thread_local std::string text;
      // The buffer is kept between calls to save allocations, and AppendUtf8Of appends, so the
      // previous value must be cleared.
      text.clear();
      AppendUtf8Of(c.bytes, page, &text);
      PutJsonString(out, text);
      return;
    }
  }
}

// A null gives an empty string, the same as an empty text.
void CellText(const Cell& c, CodePage page, std::string* out) {
  out->clear();
  switch (c.kind) {
    case Cell::kNull:
      return;
    case Cell::kTrue:
      *out = "true";
      return;
    case Cell::kFalse:
      *out = "false";
      return;
    // Numbers come out as stored, without the JSON conversion PutJson applies.
    case Cell::kNumber:
    case Cell::kDate:
      out->assign(c.bytes);
      return;
    case Cell::kText:
    case Cell::kDamaged:
      AppendUtf8Of(c.bytes, page, out);
      return;
  }
}

}  // namespace db3
