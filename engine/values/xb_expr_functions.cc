// The functions of expressions: the table of every function the evaluator knows, the handlers
// that compile their calls (arguments, types, the node) and the evaluation of each.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/values/xb_datenum.h"
#include "engine/values/xb_expr_state.h"
#include "engine/values/xb_number_parse.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

namespace {

// Used when STR( gets no width; the decimals then default to 0 in Str as well.
constexpr int32_t kStrDefaultWidth = 10;
constexpr int32_t kCtodYearBase = 1900;
// Counts the digits as written, not the size of the number: "5" and "05" both mean 1905, while
// "005" has three digits and stays the year 5.
constexpr int kCtodShortYearDigits = 2;  // years written with this many digits or fewer
// Within the range of int32_t, so the cast in Integer is defined for every saturated value.
constexpr double kIntegerLimit = 1e9;    // integer arguments are saturated to this

// Maps ASCII letters only, whatever the locale; all other bytes pass unchanged, so a text keeps
// its length.
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// What a call takes and gives. Argument kinds: letters of the types accepted, "*" for any.
struct Signature {
  // With its opening parenthesis, as the name also stands in the function table and in the
  // messages.
  const char* name;
  uint8_t min_args;
  uint8_t max_args;
  // Null from max_args on. "NF" accepts either numeric type, and ArgumentType looks the argument's
  // type letter up in this string.
  const char* args[3];
  char result;
  const char* words[3];  // what each argument is, for causes
};

// CompileCall indexes this table by the function's enum value, so the rows must stand in the order
// of ExprFunction. The assertion below compares only the number of rows: two rows exchanged would
// still compile, and each function would then check its calls by the other's signature.
const Signature kSignatures[] = {
    {"DTOC(", 1, 2, {"D", "NF", nullptr}, 'C', {"a date", "a number", nullptr}},
    {"LEFT(", 2, 2, {"C", "NF", nullptr}, 'C', {"text", "a number", nullptr}},
    {"RIGHT(", 2, 2, {"C", "NF", nullptr}, 'C', {"text", "a number", nullptr}},
    {"STR(", 1, 3, {"NF", "NF", "NF"}, 'C', {"a number", "a number", "a number"}},
    {"SUBSTR(", 2, 3, {"C", "NF", "NF"}, 'C', {"text", "a number", "a number"}},
    {"CTOD(", 1, 1, {"C", nullptr, nullptr}, 'D', {"text", nullptr, nullptr}},
    {"DTOS(", 1, 1, {"D", nullptr, nullptr}, 'C', {"a date", nullptr, nullptr}},
    {"FIXED(", 1, 1, {"F", nullptr, nullptr}, 'N', {"a floating number", nullptr, nullptr}},
    {"FLOAT(", 1, 1, {"N", nullptr, nullptr}, 'F', {"a number of type N", nullptr, nullptr}},
    {"VAL(", 1, 1, {"C", nullptr, nullptr}, 'N', {"text", nullptr, nullptr}},
    {"UPPER(", 1, 1, {"C", nullptr, nullptr}, 'C', {"text", nullptr, nullptr}},
    {"LOWER(", 1, 1, {"C", nullptr, nullptr}, 'C', {"text", nullptr, nullptr}},
    {"LTRIM(", 1, 1, {"C", nullptr, nullptr}, 'C', {"text", nullptr, nullptr}},
    {"RTRIM(", 1, 1, {"C", nullptr, nullptr}, 'C', {"text", nullptr, nullptr}},
    {"ALLTRIM(", 1, 1, {"C", nullptr, nullptr}, 'C', {"text", nullptr, nullptr}},
    {"TRIM(", 1, 1, {"C", nullptr, nullptr}, 'C', {"text", nullptr, nullptr}},
    {"RECNO(", 0, 0, {nullptr, nullptr, nullptr}, 'N', {nullptr, nullptr, nullptr}},
    {"DELETED(", 0, 0, {nullptr, nullptr, nullptr}, 'L', {nullptr, nullptr, nullptr}},
    {"AT(", 2, 2, {"C", "C", nullptr}, 'N', {"text", "text", nullptr}},
    {"LEN(", 1, 1, {"C", nullptr, nullptr}, 'N', {"text", nullptr, nullptr}},
    {"YEAR(", 1, 1, {"D", nullptr, nullptr}, 'N', {"a date", nullptr, nullptr}},
    {"MONTH(", 1, 1, {"D", nullptr, nullptr}, 'N', {"a date", nullptr, nullptr}},
    {"DAY(", 1, 1, {"D", nullptr, nullptr}, 'N', {"a date", nullptr, nullptr}},
    {"EMPTY(", 1, 1, {"*", nullptr, nullptr}, 'L', {"a value", nullptr, nullptr}},
};
static_assert(sizeof kSignatures / sizeof kSignatures[0] == kFnEmpty + 1,
              "one signature for every function");

// Indexed by argument position, so it needs as many words as a signature has argument places.
const char* const kOrdinals[] = {"first", "second", "third"};

// Compiles the arguments of a call (the cursor after its "(") up to its ")": their nodes in args,
// their count in *count.
int32_t Arguments(xbExprState* st, const char* name, uint8_t max_args, int32_t* args, int* count) {
  *count = 0;
  // An empty list is settled here, since the expression parser would look for an operand before
  // the ")". LEFT() therefore returns a count of 0 and is refused later by the minimum check in
  // CompileCall.
  if (xbExprPeek(st) == ')') {
    ++st->cur;
    return 0;
  }
  for (;;) {
    // Tested before the next argument is parsed, so args is never written past max_args entries.
    // For a function without arguments, RECNO(1) already stops here, with "takes 0 arguments".
    if (*count == max_args)
      return xbExprFailAt(st, st->cur, kXbBadKeyExpression, "%s takes %s%d argument%s", name,
                          max_args ? "at most " : "", max_args, max_args == 1 ? "" : "s");
    // An argument is a whole expression and may hold further calls, so this function can be
    // entered again before the line returns.
    int32_t rc = xbExprParseExpression(st, &args[(*count)++]);
    if (rc < 0) return rc;
    char c = xbExprPeek(st);
    if (c == ',') {
      ++st->cur;
      continue;
    }
    return xbExprExpect(st, ')');
  }
}

// Checks one compiled argument against the type letters of its signature. STR( with a text
// argument fails, as 'C' is not in "NF".
int32_t ArgumentType(xbExprState* st, const char* name, int i, const char* kinds, const char* words,
                     int32_t arg) {
  char type = st->code->nodes[arg].type;
  // Every argument a signature admits has its kinds and words; others take none.
  if (!kinds || !words || i < 0 || i > 2) return 0;
  if (kinds[0] == '*' || std::strchr(kinds, type)) return 0;
  char d[64];
  xbExprDescribe(st, arg, d, sizeof d);
  // The cursor is already past the whole call, so the error is placed where the argument itself
  // starts.
  return xbExprFailAt(st, st->begin + st->code->nodes[arg].from, kXbBadKeyExpression,
                      "%s takes %s as its %s argument; %s is %s", name, words, kOrdinals[i], d,
                      xbExprTypeWords(type));
}

// The handler of every function of the table but IIF.
template <ExprFunction F>
int32_t CompileCall(xbExprState* st) {
  // Each function gets its own instance of this handler, because a registered handler receives
  // only the parser state and could not tell which name was called.
  const Signature& sig = kSignatures[F];
  const char* from = st->cur;
  // A negative index marks an argument that was not given; the evaluation tests for it before it
  // uses an optional argument.
  int32_t args[3] = {-1, -1, -1};
  int count = 0;
  int32_t rc = Arguments(st, sig.name, sig.max_args, args, &count);
  if (rc < 0) return rc;
  // The cursor stands after the ")", so cur - 1 reports the place where the missing argument
  // should have been.
  if (count < sig.min_args)
    return xbExprFailAt(st, st->cur - 1, kXbBadKeyExpression, "%s takes %s%d argument%s", sig.name,
                        sig.min_args == sig.max_args ? "" : "at least ", sig.min_args,
                        sig.min_args == 1 ? "" : "s");
  // Runs after both count checks, so every i here has kinds and words in the signature.
  for (int i = 0; i < count; ++i)
    if ((rc = ArgumentType(st, sig.name, i, sig.args[i], sig.words[i], args[i])) < 0) return rc;
  int32_t node = -1;
  if ((rc = xbExprNewNode(st, kExprCall, sig.result, from, &node)) < 0) return rc;
  ExprNode* n = &st->code->nodes[node];
  n->sub = F;
  for (int i = 0; i < 3; ++i) n->arg[i] = args[i];
  // Folding may evaluate the call at once if it is constant, so sub and all three argument indexes
  // must be set before it.
  if ((rc = xbExprFold(st, node)) < 0) return rc;
  // Set last, because calls compiled as arguments have left their own nodes in st->result.
  st->result = node;
  return 0;
}

bool IsNumeric(char t) {
  return t == kXbExprNumber || t == kXbExprFloat;
}

// IIF(condition, value, value): the first value for a true condition, else the second; only the
// one chosen is evaluated. The condition may be of any type (its truth); the values share theirs.
int32_t CompileIif(xbExprState* st) {
  const char* from = st->cur;
  int32_t args[3] = {-1, -1, -1};
  int count = 0;
  int32_t rc = Arguments(st, "IIF(", 3, args, &count);
  if (rc < 0) return rc;
  // More than three arguments were refused in Arguments, so only a shorter list is caught here.
  if (count != 3)
    return xbExprFailAt(st, st->cur - 1, kXbBadKeyExpression,
                        "IIF( takes 3 arguments: a condition and two values");
  char a = st->code->nodes[args[1]].type, b = st->code->nodes[args[2]].type;
  // N and F may be mixed, since both carry their value in ExprView::number and need no conversion.
  if (a != b && !(IsNumeric(a) && IsNumeric(b))) {
    char da[64], db[64];
    xbExprDescribe(st, args[1], da, sizeof da);
    xbExprDescribe(st, args[2], db, sizeof db);
    return xbExprFailAt(st, st->begin + st->code->nodes[args[2]].from, kXbBadKeyExpression,
                        "the two values of IIF( differ in type: %s is %s, %s is %s", da,
                        xbExprTypeWords(a), db, xbExprTypeWords(b));
  }
  int32_t node = -1;
  // The node takes the type of the first value: with an N first and an F second the result is N,
  // whichever value is chosen at evaluation.
  if ((rc = xbExprNewNode(st, kExprIif, a, from, &node)) < 0) return rc;
  ExprNode* n = &st->code->nodes[node];
  for (int i = 0; i < 3; ++i) n->arg[i] = args[i];
  if ((rc = xbExprFold(st, node)) < 0) return rc;
  st->result = node;
  return 0;
}

// The table's entries for the grammar's own group and negation, for callers that look them up.
int32_t CompileGroup(xbExprState* st) {
  // A group makes no node of its own; the node of the inner expression becomes the result
  // directly.
  int32_t rc = xbExprParseExpression(st, &st->result);
  if (rc < 0) return rc;
  return xbExprExpect(st, ')');
}

int32_t CompileNot(xbExprState* st) {
  // Five is the length of ".NOT.", so the cursor must stand just after that word on entry.
  st->cur -= 5;  // back to ".NOT.", which the grammar reads
  return xbExprParseExpression(st, &st->result);
}

// Evaluation helpers.

// An integer argument: the number truncated toward zero and saturated.
int32_t Integer(double v) {
  // Only a NaN differs from itself. It must be taken out first, as neither limit below would catch
  // it and its conversion to an integer is undefined.
  if (!(v == v)) return 0;
  if (v > kIntegerLimit) v = kIntegerLimit;
  if (v < -kIntegerLimit) v = -kIntegerLimit;
  // 2.9 becomes 2 and -2.7 becomes -2; infinities were brought to the limits above.
  return static_cast<int32_t>(v);
}

// Copies nothing: out points into the text of v and is valid only as long as that text. The start
// is clamped before the count, so the subtraction cannot wrap: from 3 and count 10 on a text of 5
// give the last 2 characters.
void Slice(const ExprView& v, size_t from, size_t count, ExprView* out) {
  if (from > v.length) from = v.length;
  if (count > v.length - from) count = v.length - from;
  out->text = v.text + from;
  out->length = static_cast<uint32_t>(count);
}

// The length of the leading blanks, sign, digits and point of text: VAL reads no exponent.
size_t PlainDecimalLength(const char* text, size_t length) {
  // "12E3" gives 2, so VAL reads 12. Points are not counted, so "1.2.3" is passed on whole.
  size_t i = 0;
  while (i < length && text[i] == ' ') ++i;
  if (i < length && (text[i] == '-' || text[i] == '+')) ++i;
  while (i < length && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
  return i;
}

// Reads a run of digits at *p (below end) as an integer, saturated; *digits counts them.
int32_t ReadDigits(const char** p, const char* end, int* digits) {
  // Blanks before the digits are skipped and not counted, so " 5" is a number of one digit.
  int32_t v = 0;
  *digits = 0;
  while (*p < end && **p == ' ') ++*p;
  while (*p < end && **p >= '0' && **p <= '9') {
    // Stops growing at six digits, which rules out overflow: "1234567" gives 123456. The remaining
    // digits are still consumed and counted, so the next part starts at the separator.
    if (v < 100000) v = v * 10 + (**p - '0');
    ++*p;
    ++*digits;
  }
  return v;
}

// CTOD: month, day and year separated by one character each that is not a digit. A year of one or
// two digits is in the 1900s; a longer one is the year as written. Not a calendar date: blank.
int32_t Ctod(ExprNode* n, const ExprView& a, ExprView* out) {
  const char* p = a.text;
  const char* end = a.text + a.length;
  int32_t part[3] = {0, 0, 0};  // month, day, year
  int digits[3] = {0, 0, 0};
  // "1/2/95" gives 1, 2 and 95, then the year 1995. "01021995" has no separators: the first run
  // takes all of it, the other two parts have no digits, and the result is blank.
  for (int i = 0; i < 3; ++i) {
    part[i] = ReadDigits(&p, end, &digits[i]);
    if (i < 2 && p < end) ++p;  // one separator of any kind
  }
  int32_t month = part[0], day = part[1], year = part[2];
  if (digits[2] <= kCtodShortYearDigits) year += kCtodYearBase;
  // The result lives in the node's own buffer, so the view is overwritten when this node is
  // evaluated again.
  int32_t rc = xbExprReserve(n, kXbDateTextMax + 1);
  if (rc < 0) return rc;
  // A text that is no date is an ordinary result here, so whatever xbFormatDate does to
  // xbLastError is undone.
  int32_t saved = xbLastError;
  bool valid = digits[0] > 0 && digits[1] > 0 && digits[2] > 0 &&
               xbFormatDate(n->buf, xbDateFormat, year, month, day) == 0;
  xbLastError = saved;
  // The buffer may still hold the date of an earlier record or a failed attempt, so it must be
  // overwritten with the blank form of the current format.
  if (!valid) {
    const char* blank = xbDateTemplate(xbDateFormat);
    std::snprintf(n->buf, kXbDateTextMax + 1, "%s", blank ? blank : "");
  }
  out->text = n->buf;
  out->length = static_cast<uint32_t>(std::strlen(n->buf));
  return 0;
}

// Width and decimals may depend on the record, so their ranges are checked at each evaluation and
// not when the call is compiled.
int32_t Str(const ExprRun* run, ExprNode* n, const ExprView* args, ExprView* out) {
  int32_t width = kStrDefaultWidth, decimals = 0;
  if (n->arg[1] >= 0) width = Integer(args[1].number);
  if (n->arg[2] >= 0) decimals = Integer(args[2].number);
  // Must precede the reservation, whose size is computed from the width.
  if (width < 1 || width > kXbExprMaxStrWidth)
    return xbExprFailNode(run->code, n, kXbBadKeyExpression,
                          "the width of STR( is 1 to 255, not %d", static_cast<int>(width));
  if (decimals < 0)
    return xbExprFailNode(run->code, n, kXbBadKeyExpression,
                          "the decimals of STR( cannot be negative");
  if (decimals > width) decimals = width;  // cannot fit anyway: the nines text of the width
  int32_t rc = xbExprReserve(n, static_cast<size_t>(width) + 1);
  if (rc < 0) return xbExprFailNode(run->code, n, rc, "out of memory");
  int32_t saved = xbLastError;
  xbFormatNumber(width, decimals, n->buf, args[0].number);  // an overflow leaves the nines text
  xbLastError = saved;
  n->buf[width] = '\0';
  out->text = n->buf;
  out->length = static_cast<uint32_t>(strnlen(n->buf, static_cast<size_t>(width)));
  return 0;
}

// SUBSTR("ABCDE", 4, 5) has from 3 and rest 2, and gives "DE". A start below 1 counts as 1, and a
// start past the end gives an empty text.
int32_t Substr(const ExprNode* n, const ExprView* args, ExprView* out) {
  int32_t start = Integer(args[1].number);
  const ExprView& v = args[0];
  if (start < 1) start = 1;
  size_t from = static_cast<size_t>(start) - 1;
  // The comparison comes first because the lengths are unsigned and the difference would wrap for
  // a start past the end.
  size_t rest = from < v.length ? v.length - from : 0;
  size_t take = rest;
  if (n->arg[2] >= 0) {
    int32_t count = Integer(args[2].number);
    // A count of zero or less gives an empty text; a missing count takes the rest.
    take = count <= 0 ? 0 : (static_cast<size_t>(count) < rest ? static_cast<size_t>(count) : rest);
  }
  Slice(v, from < v.length ? from : v.length, take, out);
  return 0;
}

// The year, month or day of a date; 0 for a blank date.
double DatePart(const ExprView& v, ExprFunction part) {
  // xbParseDate takes no length, while a view need not end in a terminator, so the date is copied
  // and terminated first.
  char text[kXbDateTextMax + 1];
  if (v.length == 0 || v.length > kXbDateTextMax) return 0;
  std::memcpy(text, v.text, v.length);
  text[v.length] = '\0';
  int32_t y = 0, m = 0, d = 0;
  int32_t saved = xbLastError;
  int32_t rc = xbParseDate(&y, &m, &d, text, xbDateFormat);
  xbLastError = saved;
  // A blank date returns a status other than 0 too, so blank and unreadable dates both give 0.
  if (rc != 0) return 0;
  return part == kFnYear ? y : part == kFnMonth ? m : d;
}

bool Empty(char type, const ExprView& v) {
  switch (type) {
    case kXbExprNumber:
    case kXbExprFloat:
    case kXbExprMemo:
      return v.number == 0;
    case kXbExprLogical:
      return !xbExprTruth(type, &v);
    // Only the blank status counts as empty. A date that cannot be read, or one too long for the
    // buffer, is not empty, although YEAR( gives 0 for it.
    case kXbExprDate: {
      char text[kXbDateTextMax + 1];
      if (v.length > kXbDateTextMax) return false;
      std::memcpy(text, v.text, v.length);
      text[v.length] = '\0';
      int32_t y, m, d, saved = xbLastError;
      bool blank =
          v.length == 0 || xbParseDate(&y, &m, &d, text, xbDateFormat) == kXbStatusBlankDate;
      xbLastError = saved;
      return blank;
    }
    default:
      // An empty text and one of blanks alone are both empty; a tab or any other byte is not.
      for (uint32_t i = 0; i < v.length; ++i)
        if (v.text[i] != ' ') return false;
      return true;
  }
}

// The 1-based place of needle in haystack, 0 when it is not there (or is empty).
uint32_t Find(const ExprView& needle, const ExprView& haystack) {
  // Also keeps the unsigned subtraction in the loop from wrapping.
  if (needle.length == 0 || needle.length > haystack.length) return 0;
  const char first = needle.text[0];
  // Jumps with memchr to each place where the first character occurs, searching only places where
  // the needle still fits. For "NAS" in "BANANAS", 5 places are searched from 0 and the hit at 2
  // fails; 2 places are searched from 3, the hit at 4 matches, and 5 is returned.
  for (uint32_t i = 0; i + needle.length <= haystack.length; ++i) {
    const void* hit =
        std::memchr(haystack.text + i, first, haystack.length - needle.length - i + 1);
    if (!hit) return 0;
    i = static_cast<uint32_t>(static_cast<const char*>(hit) - haystack.text);
    if (std::memcmp(haystack.text + i, needle.text, needle.length) == 0) return i + 1;
  }
  return 0;
}

}  // namespace

// Gives the contains relation the same search as AT(. As that relation is true for a nonzero
// place, an empty text is contained in nothing.
uint32_t xbExprFind(const ExprView* needle, const ExprView* haystack) {
  return Find(*needle, *haystack);
}

// Evaluates all given arguments from left to right, stopping at the first failure, and then
// applies the function. The result is a number, a view into an argument's text, the node's buffer
// or a literal. IIF has a node kind of its own, because it must not evaluate both values.
int32_t xbExprEvalCall(const ExprRun* run, ExprNode* n, ExprView* out) {
  ExprView args[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (n->arg[i] < 0) continue;
    int32_t rc = xbExprEval(run, n->arg[i], &args[i]);
    if (rc < 0) return rc;
  }
  const ExprView& a = args[0];
  int32_t rc = 0;
  switch (n->sub) {
    case kFnDtoc:
      *out = a;
      // Only 1 changes the form, and then DTOC( gives the same text as DTOS(; any other number
      // leaves the date as it is.
      if (n->arg[1] >= 0 && Integer(args[1].number) == 1) rc = xbExprDateAs15(n, out);
      break;
    case kFnDtos:
      *out = a;
      rc = xbExprDateAs15(n, out);
      break;
    case kFnLeft:
    case kFnRight: {
      int32_t count = Integer(args[1].number);
      // A negative count keeps nothing and one too large keeps the whole text. RIGHT("ABCDE", 2)
      // slices from 5 - 2 = 3.
      size_t keep = count > 0 ? static_cast<size_t>(count) : 0;
      if (keep > a.length) keep = a.length;
      Slice(a, n->sub == kFnRight ? a.length - keep : 0, keep, out);
      break;
    }
    case kFnStr:
      return Str(run, n, args, out);
    case kFnSubstr:
      return Substr(n, args, out);
    case kFnCtod:
      rc = Ctod(n, a, out);
      break;
    case kFnFixed:
    case kFnFloat:
      // The two numeric types differ in the node's type, set at compilation; the value itself
      // passes unchanged.
      out->number = a.number;
      break;
    case kFnVal:
      // The leading plain decimal only: no "INF", "NAN", hexadecimal or exponent, so that no text
      // puts an infinity or a NaN into a key. A plain decimal of a text is always finite.
      out->number = xbParseNumberGeneral(a.text, PlainDecimalLength(a.text, a.length));
      break;
    case kFnUpper:
    case kFnLower:
      // The argument's text may be the buffer of another node, as in UPPER(STR(1)), so the mapped
      // text goes into this node's buffer.
      if ((rc = xbExprReserve(n, static_cast<size_t>(a.length) + 1)) < 0) break;
      for (uint32_t i = 0; i < a.length; ++i)
        n->buf[i] = n->sub == kFnUpper ? Upper(a.text[i]) : Lower(a.text[i]);
      n->buf[a.length] = '\0';
      out->text = n->buf;
      out->length = a.length;
      break;
    case kFnLtrim:
    case kFnRtrim:
    case kFnAlltrim:
    case kFnTrim: {
      // RTRIM and TRIM are the same. The bounds from and to never cross, so a text of blanks
      // becomes an empty slice.
      size_t from = 0, to = a.length;
      if (n->sub == kFnLtrim || n->sub == kFnAlltrim)
        while (from < to && a.text[from] == ' ') ++from;
      if (n->sub != kFnLtrim)
        while (to > from && a.text[to - 1] == ' ') --to;
      Slice(a, from, to - from, out);
      break;
    }
    case kFnRecno:
      if (!run->record)
        return xbExprFailNode(run->code, n, kXbInvalidHandleNumber, "RECNO() needs a record");
      out->number = run->recno;
      break;
    case kFnDeleted:
      if (!run->record)
        return xbExprFailNode(run->code, n, kXbInvalidHandleNumber, "DELETED() needs a record");
      // Literals outlive the evaluation, so a logical result needs no buffer.
      out->text = run->record[0] == kDbfDeleted ? "T" : "F";
      out->length = 1;
      break;
    case kFnAt:
      // The text sought comes first: AT("B", "ABC") is 2.
      out->number = Find(a, args[1]);
      break;
    case kFnLen:
      out->number = a.length;
      break;
    case kFnYear:
    case kFnMonth:
    case kFnDay:
      out->number = DatePart(a, static_cast<ExprFunction>(n->sub));
      break;
    case kFnEmpty:
      // A view carries no type, so it is taken from the compiled argument node.
      out->text = Empty(run->code->nodes[n->arg[0]].type, a) ? "T" : "F";
      out->length = 1;
      break;
    default:
      return xbExprFailNode(run->code, n, kXbBadKeyExpression, "a function that does not exist");
  }
  // Reached by the cases that break out with rc set; STR( and the record functions report their
  // own causes and return directly.
  if (rc < 0) return xbExprFailNode(run->code, n, rc, "out of memory");
  return 0;
}

// Finds the five functions whose table entries have no handler, so they work without registration.
// Unlike xbExprFindFunction, it compares exactly: the name must be in upper case and include its
// "(".
xbExprHandler xbExprBuiltin(const char* name, size_t length) {
  static const struct {
    const char* name;
    xbExprHandler fn;
  } kBuiltins[] = {
      {"DTOC(", CompileCall<kFnDtoc>},     {"LEFT(", CompileCall<kFnLeft>},
      {"RIGHT(", CompileCall<kFnRight>},   {"STR(", CompileCall<kFnStr>},
      {"SUBSTR(", CompileCall<kFnSubstr>},
  };
  for (const auto& b : kBuiltins)
    if (std::strlen(b.name) == length && std::memcmp(b.name, name, length) == 0) return b.fn;
  return nullptr;
}

// The table of known functions.

const xbExprFunctionDef xbExprFunctions[] = {
    {"DTOC(", nullptr},
    {"LEFT(", nullptr},
    {"RIGHT(", nullptr},
    {"STR(", nullptr},
    {"SUBSTR(", nullptr},
    {"CTOD(", CompileCall<kFnCtod>},
    {"DTOS(", CompileCall<kFnDtos>},
    {"FIXED(", CompileCall<kFnFixed>},
    {"FLOAT(", CompileCall<kFnFloat>},
    {"VAL(", CompileCall<kFnVal>},
    {"UPPER(", CompileCall<kFnUpper>},
    {"LOWER(", CompileCall<kFnLower>},
    {"LTRIM(", CompileCall<kFnLtrim>},
    {"RTRIM(", CompileCall<kFnRtrim>},
    {"ALLTRIM(", CompileCall<kFnAlltrim>},
    {"TRIM(", CompileCall<kFnTrim>},
    {"RECNO(", CompileCall<kFnRecno>},
    {"IIF(", CompileIif},
    {"DELETED(", CompileCall<kFnDeleted>},
    {".NOT.", CompileNot},
    {"(", CompileGroup},
    {"AT(", CompileCall<kFnAt>},
    {"LEN(", CompileCall<kFnLen>},
    {"YEAR(", CompileCall<kFnYear>},
    {"MONTH(", CompileCall<kFnMonth>},
    {"DAY(", CompileCall<kFnDay>},
    {"EMPTY(", CompileCall<kFnEmpty>},
};
// Lets code that sees only a declaration of the table walk it; it follows the table by itself when
// entries are added.
const int xbExprFunctionCount =
    static_cast<int>(sizeof xbExprFunctions / sizeof xbExprFunctions[0]);

// Ignores case by raising only the text, so names in the table must be in upper case. The length
// includes the "(", so "upper(" finds UPPER(. The entry found may have a null handler, which the
// caller must test before calling it.
const xbExprFunctionDef* xbExprFindFunction(const char* text, size_t length) {
  if (!text) return nullptr;
  for (const xbExprFunctionDef& f : xbExprFunctions) {
    size_t n = std::strlen(f.name);
    if (n != length) continue;
    size_t i = 0;
    while (i < n && Upper(text[i]) == f.name[i]) ++i;
    if (i == n) return &f;
  }
  return nullptr;
}

// Stops at the first failure and leaves the functions registered before it in place.
int32_t xbExprRegisterStandardFunctions() {
  for (const xbExprFunctionDef& f : xbExprFunctions) {
    // These are the built-in five, which xbExprBuiltin supplies.
    if (!f.handler) continue;
    int32_t rc = xbRegisterFunction(f.name, f.handler);
    if (rc < 0) return rc;
  }
  return xbLastError = 0;
}
