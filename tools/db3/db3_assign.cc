// Values computed for fields. Text, dates and logical values come from the engine's evaluation of
// the compiled expression; numbers are computed again here, exactly, over the same compiled tree:
// its literals from the digits written, its fields from the digits stored, + - * / on exact
// decimals, and whatever else yields a number (RECNO(), LEN(), a day number) from the engine's
// value, which is whole or exact already.
#include "tools/db3/db3_assign.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/memo.h"
#include "engine/values/xb_datenum.h"
#include "engine/values/xb_expr.h"
// db3 reads the compiled tree of an expression, as it reads the engine's control blocks, to
// compute its numbers exactly.
#include "engine/values/xb_expr_state.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3_decimal.h"
#include "tools/db3/db3_newfile.h"
#include "tools/db3/db3_values.h"
#include "tools/db3/db3_where.h"

namespace db3 {

namespace {

constexpr int kQuotientDecimals = 20;  // decimals of a quotient beyond those of its operands
constexpr int kMostDecimals = 60;      // decimals any value in between keeps
constexpr size_t kMostDigits = 60;     // digits before the point of any value in between
constexpr uint32_t kMemoMaxBytes = kXbMemoMaxBlocks * kXbMemoBlockSize - 2;

bool NameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

const char* TypeName(char type) {
  switch (type) {
    case 'C':
      return "a character field";
    case 'N':
    case 'F':
      return "a numeric field";
    case 'D':
      return "a date field";
    case 'L':
      return "a logical field";
    default:
      return "a memo field";
  }
}

// What turns a value of one type into the field's, for the message that refuses the pair.
std::string Advice(char field, char value) {
  const bool text = field == 'C' || field == 'M';
  if (text && (value == 'N' || value == 'F')) return " (STR() makes a text of a number)";
  if (text && value == 'D') return " (DTOS() makes a text of a date)";
  if (text && value == 'L') return " (IIF(X, \"T\", \"F\") makes a text of a logical value)";
  if ((field == 'N' || field == 'F') && value == 'C') return " (VAL() makes a number of a text)";
  if (field == 'D' && value == 'C') return " (CTOD() makes a date of a text)";
  return "";
}

// A sum whose first term is a date (BORN + 30): its value is a day number, which a date field
// takes as the date of that day.
bool DaysFromDate(const ExprCode* code) {
  int32_t i = code->root;
  while (i >= 0 && code->nodes[i].op == kExprArith &&
         (code->nodes[i].sub == '+' || code->nodes[i].sub == '-'))
    i = code->nodes[i].arg[0];
  return i >= 0 && i != code->root && code->nodes[i].op == kExprDayNumber;
}

// The exact value of a numeric node of a compiled expression over one record.
class Exact {
 public:
  Exact(const ExprRun& run, const DbfLayout* d, CodePage page, std::string* problem)
      : run_(run), d_(d), page_(page), problem_(problem) {}

  bool Of(int32_t index, ExactNumber* out) {
    const ExprNode& n = run_.code->nodes[index];
    switch (n.op) {
      case kExprConst:
        return Constant(n, out);
      case kExprField:
        return Field(n, index, out);
      case kExprNegate:
        if (!Of(n.arg[0], out)) return false;
        out->Negate();
        return true;
      case kExprArith: {
        ExactNumber b;
        return Of(n.arg[0], out) && Of(n.arg[1], &b) && Arith(n, b, out);
      }
      case kExprIif: {
        int32_t truth = 0;
        int32_t rc = xbExprEvalTruth(&run_, n.arg[0], &truth);
        if (rc < 0) return Engine();
        return Of(truth ? n.arg[1] : n.arg[2], out);
      }
      case kExprDrop:  // a number + a date: the date adds nothing
        return Of(n.arg[0], out);
      case kExprCall:
        if (n.sub == kFnFixed || n.sub == kFnFloat) return Of(n.arg[0], out);
        if (n.sub == kFnVal) return Val(n, index, out);
        break;
      default:
        break;
    }
    return FromEngine(index, out);
  }

 private:
  // RECNO(), LEN(), YEAR(), a day number ...: whole numbers, exact as doubles.
  bool FromEngine(int32_t index, ExactNumber* out) {
    ExprView v{nullptr, 0, 0};
    if (xbExprEval(&run_, index, &v) < 0) return Engine();
    if (!std::isfinite(v.number)) return Fail("the number is too large");
    *out = ExactNumber::OfDouble(v.number);
    return true;
  }

  // A literal from the digits written; a constant the compiler computed from its double.
  bool Constant(const ExprNode& n, ExactNumber* out) {
    std::string text = Trim(std::string(run_.code->source + n.from, n.to - n.from));
    if (IsNumberText(text) && ExactNumber::Parse(text, out)) return true;
    *out = ExactNumber::OfDouble(n.number);
    return true;
  }

  bool Field(const ExprNode& n, int32_t index, ExactNumber* out) {
    std::string_view stored(reinterpret_cast<const char*>(run_.record) + n.offset, n.width);
    if (ExactNumber::Parse(stored, out)) return true;
    // A floating field written elsewhere may hold an exponent: its double is its value.
    if (n.field_type == kXbExprFloat && stored.find_first_of("eE") != std::string_view::npos)
      return FromEngine(index, out);
    // A number of asterisks (a number too wide for its field, or another program's null) counts
    // as a blank, as dBase counts it.
    if (stored.find_first_not_of("* ") == std::string_view::npos) {
      *out = ExactNumber();
      return true;
    }
    const char* name = "a field";
    for (uint16_t i = 0; i < d_->field_count; ++i)
      if (d_->fields[i].offset == n.offset) name = d_->fields[i].name;
    std::string shown(stored);
    shown = Trim(shown);
    return Fail(std::string(name) + " holds '" + ToUtf8(shown.data(), shown.size(), page_) +
                "', which is not a number");
  }

  bool Arith(const ExprNode& n, const ExactNumber& b, ExactNumber* a) {
    switch (n.sub) {
      case '+':
        a->Add(b);
        break;
      case '-':
        a->Subtract(b);
        break;
      case '*':
        a->Multiply(b);
        break;
      default:
        if (b.IsZero()) return Fail("division by zero");
        a->Divide(b, std::max(a->decimals(), b.decimals()) + kQuotientDecimals);
        break;
    }
    a->LimitDecimals(kMostDecimals);
    if (a->IntegerDigits() > kMostDigits) return Fail("the number is too large");
    return true;
  }

  // VAL(text): the number at the text's start, as written; 0 when there is none.
  bool Val(const ExprNode& n, int32_t index, ExactNumber* out) {
    ExprView v{nullptr, 0, 0};
    if (xbExprEval(&run_, n.arg[0], &v) < 0) return Engine();
    std::string_view s(v.text, v.length);
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    size_t start = i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.')
      for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9';) ++i, ++digits;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) return FromEngine(index, out);
    *out = ExactNumber();
    if (digits > 0) ExactNumber::Parse(s.substr(start, i - start), out);
    return true;
  }

  bool Engine() {
    xbLastError = 0;
    return Fail(ExpressionCause(&page_));
  }
  bool Fail(const std::string& why) {
    *problem_ = why;
    return false;
  }

  const ExprRun& run_;
  const DbfLayout* d_;
  CodePage page_;
  std::string* problem_;
};

// "NAME = EXPRESSION" pieces of one --set text, at its commas outside quotes and parentheses.
struct Piece {
  std::string name, expression;
  size_t name_at = 0, expression_at = 0;  // byte offsets in the --set text
};

bool SplitPieces(const std::string& text, std::vector<Piece>* out, std::string* error) {
  for (size_t from = 0;;) {
    size_t end =
        ScanUnquoted(text, from, [&](size_t i, int depth) { return depth == 0 && text[i] == ','; });
    if (end == std::string::npos) end = text.size();
    Piece p;
    size_t i = from;
    while (i < end && text[i] == ' ') ++i;
    p.name_at = i;
    while (i < end && NameChar(text[i])) ++i;
    p.name = text.substr(p.name_at, i - p.name_at);
    while (i < end && text[i] == ' ') ++i;
    bool assigns =
        !p.name.empty() && i < end && text[i] == '=' && (i + 1 == end || text[i + 1] != '=');
    if (!assigns) {
      std::string piece = Trim(text.substr(from, end - from));
      *error = piece.empty() ? "a comma with no FIELD = VALUE after it"
                             : "'" + piece + "' is not FIELD = VALUE";
      return false;
    }
    p.expression_at = i + 1;
    p.expression = text.substr(p.expression_at, end - p.expression_at);
    if (Trim(p.expression).empty()) {
      *error = p.name + " = has no value after the =";
      return false;
    }
    out->push_back(p);
    if (end >= text.size()) return true;
    from = end + 1;
  }
}

// A message of a --set text with the lines of the mark under the character that is wrong.
void SetMessage(const std::string& file, const std::string& text, const std::string& why,
                uint32_t mark) {
  Message(file + ": --set " + text + ": " + why);
  std::string marked = MarkedAt(text, mark);
  for (size_t at = 0; at <= marked.size();) {
    size_t nl = marked.find('\n', at);
    Message(marked.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
}

}  // namespace

Assignments::~Assignments() {
  for (One& a : list_)
    if (a.code) xbExprFree(a.code);
}

int Assignments::Compile(const std::string& file, int32_t dbf, int32_t memo,
                         const std::vector<std::string>& texts, CodePage page) {
  d_ = ReadLayout(dbf, &layout_) ? &layout_ : nullptr;
  memo_ = memo;
  page_ = page;
  if (!d_) return UsageError(file + ": the data file is not open");
  for (const std::string& text : texts) {
    std::vector<Piece> pieces;
    std::string error;
    if (!SplitPieces(text, &pieces, &error)) {
      Message(file + ": --set " + text + ": " + error);
      return kExitUsage;
    }
    for (const Piece& p : pieces) {
      // Characters of the --set text before the expression, so that a position in the
      // expression is shown where it lies in the text as typed.
      const uint32_t before = uint32_t(Utf8Width(text.substr(0, p.expression_at)));
      const uint32_t value_at = before +
                                uint32_t(p.expression.find_first_not_of(' ') == std::string::npos
                                             ? 0
                                             : p.expression.find_first_not_of(' ')) +
                                1;
      int32_t field = d_->FieldNumber(p.name);
      if (field < 0) {
        std::string names;
        for (uint16_t i = 0; i < d_->field_count; ++i)
          names += std::string(i ? ", " : "") + d_->fields[i].name;
        SetMessage(file, text, "there is no field " + p.name + " (the fields: " + names + ")",
                   uint32_t(Utf8Width(text.substr(0, p.name_at))) + 1);
        return kExitUsage;
      }
      One a;
      a.field = uint16_t(field);
      a.text = Trim(p.expression);
      std::string bytes;
      size_t bad = 0;
      if (!FromUtf8(p.expression, page, &bytes, &bad)) {
        SetMessage(file, text,
                   "the value holds a character that is not in the file's code page " +
                       std::string(PageName(page)),
                   before + uint32_t(bad) + 1);
        return kExitUsage;
      }
      int32_t rc = xbExprCompile(dbf, bytes.data(), bytes.size(), memo, &a.code);
      xbLastError = 0;
      if (rc < 0) {
        if (xbExprFailure.position) xbExprFailure.position += before;
        SetMessage(file, text, "the value cannot be computed: " + ExpressionCause(&page),
                   xbExprFailure.position);
        return kExitUsage;
      }
      const DbfField& f = d_->fields[field];
      char value = xbExprCodeType(a.code);
      bool numeric = value == 'N' || value == 'F';
      a.day_number = f.type == 'D' && numeric && DaysFromDate(a.code);
      bool fits = f.type == 'C' || f.type == 'M'   ? value == 'C'
                  : f.type == 'N' || f.type == 'F' ? numeric
                  : f.type == 'D'                  ? value == 'D' || a.day_number
                                                   : value == f.type;
      list_.push_back(std::move(a));
      if (!fits) {
        SetMessage(file, text,
                   f.name + std::string(" is ") + TypeName(f.type) + " and " + list_.back().text +
                       " is " + xbExprTypeWords(value) + Advice(f.type, value),
                   value_at);
        return kExitUsage;
      }
    }
  }
  return kExitOk;
}

bool Assignments::Touches(int32_t dbf, const std::string& expression) const {
  ExprCode* code = nullptr;
  int32_t rc = xbExprCompile(dbf, expression.data(), expression.size(), kXbNoHandle, &code);
  xbLastError = 0;
  if (rc < 0 || !code) return true;
  bool touches = false;
  for (uint32_t i = 0; i < code->count && !touches; ++i) {
    const ExprNode& n = code->nodes[i];
    if (n.op != kExprField && n.op != kExprMemoText && n.op != kExprFieldIs &&
        n.op != kExprFieldOrder)
      continue;
    for (const One& a : list_) touches = touches || d_->fields[a.field].offset == n.offset;
  }
  xbExprFree(code);
  return touches;
}

bool Assignments::Apply(uint8_t* record, uint32_t recno, bool write_memos, std::string* problem) {
  for (One& a : list_)
    if (!Put(a, record, recno, write_memos, problem)) {
      *problem =
          std::string("field ") + d_->fields[a.field].name + " = " + a.text + ": " + *problem;
      return false;
    }
  return true;
}

bool Assignments::Put(One& a, uint8_t* record, uint32_t recno, bool write_memos,
                      std::string* problem) {
  const DbfField& f = d_->fields[a.field];
  uint8_t* at = record + f.offset;
  ExprRun run{a.code, record, recno};
  if (f.type == 'N' || f.type == 'F') {
    ExactNumber v;
    if (!Exact(run, d_, page_, problem).Of(a.code->root, &v)) return false;
    std::string digits = v.Rounded(f.decimals), fitted;
    if (!FitNumberText(digits, f.length, f.decimals, &fitted, problem)) return false;
    std::memcpy(at, fitted.data(), f.length);
    return true;
  }
  ExprView v{nullptr, 0, 0};
  if (xbExprEval(&run, a.code->root, &v) < 0) {
    xbLastError = 0;
    *problem = ExpressionCause(&page_);
    return false;
  }
  switch (f.type) {
    case 'C': {
      size_t n = v.length;
      while (n > 0 && v.text[n - 1] == ' ') --n;
      if (n > f.length) {
        *problem = "the text has " + std::to_string(n) + " characters; the field holds " +
                   std::to_string(f.length);
        return false;
      }
      std::memmove(at, v.text, n);  // the value may lie in the record itself
      std::memset(at + n, ' ', f.length - n);
      return true;
    }
    case 'M':
      return PutMemo(f, v.text, v.length, record, write_memos, problem);
    case 'L': {
      char c = v.length ? v.text[0] : '?';
      c = c == 1 || c == 'T' || c == 't' || c == 'Y' || c == 'y'   ? 'T'
          : c == 0 || c == 'F' || c == 'f' || c == 'N' || c == 'n' ? 'F'
                                                                   : ' ';
      std::memset(at, ' ', f.length);
      at[0] = uint8_t(c);
      return true;
    }
    default: {  // D
      char date[9] = "        ";
      if (a.day_number) {
        int32_t y = 0, m = 0, dd = 0;
        if (xbDaysToDate(v.number, &y, &m, &dd) != 0) {
          xbLastError = 0;
          *problem = "the value is no date (a blank date has no days to add to)";
          return false;
        }
        std::snprintf(date, sizeof date, "%04d%02d%02d", int(y), int(m), int(dd));
      } else {
        std::string_view s(v.text, v.length);
        if (s.find_first_not_of(' ') != std::string_view::npos) {
          if (s.size() != 8 || !IsDateDigits(s)) {
            *problem = "'" + std::string(s) + "' is not a date";
            return false;
          }
          std::memcpy(date, s.data(), 8);
        }
      }
      std::memset(at, ' ', f.length);
      std::memcpy(at, date, f.length < 8 ? f.length : 8);
      return true;
    }
  }
}

bool Assignments::PutMemo(const DbfField& f, const char* text, size_t length, uint8_t* record,
                          bool write_memos, std::string* problem) {
  uint8_t* at = record + f.offset;
  if (length == 0) {
    std::memset(at, ' ', f.length);  // no memo
    return true;
  }
  if (std::memchr(text, kXbMemoEndByte, length)) {
    *problem = "a memo cannot hold the byte 0x1A";
    return false;
  }
  if (length > kMemoMaxBytes) {
    *problem = "the memo would have " + std::to_string(length) + " bytes; a memo holds at most " +
               std::to_string(kMemoMaxBytes);
    return false;
  }
  // The memo the field points at now, read to tell whether the text changes at all.
  DecimalParts block_digits;
  std::string_view stored(reinterpret_cast<const char*>(at), f.length);
  uint32_t old_block = 0;
  if (SplitDecimal(stored, &block_digits) && !block_digits.blank && !block_digits.negative &&
      block_digits.fraction() == 0 && block_digits.whole() <= 9)
    for (size_t i = block_digits.int_at; i < block_digits.int_end; ++i)
      old_block = old_block * 10 + uint32_t(stored[i] - '0');
  if (old_block > 0) {
    char* old = nullptr;
    uint32_t old_length = 0;
    int32_t rc = xbMemoReadBytes(memo_, old_block, &old, &old_length, 0);
    xbLastError = 0;
    bool same = rc >= 0 && old && old_length == length && std::memcmp(old, text, length) == 0;
    if (old) xbFree(old);
    if (same) return true;
  }
  if (!write_memos) return true;
  // A new memo, as dBase III writes one: the old memo's blocks stay until a pack.
  uint32_t block = 0;
  int32_t rc = xbMemoWriteBytes(memo_, &block, text, uint32_t(length), kXbMemoNew);
  if (rc < 0) {
    xbLastError = 0;
    write_failed_ = true;
    *problem = "the memo cannot be written to the memo file: " + ErrorText(rc);
    return false;
  }
  PutMemoBlock(at, f.length, block);
  return true;
}

}  // namespace db3
