// The functions of key expressions and the table of every function the evaluator knows.
//
// Each runs with the cursor after its opening "(" (after ".NOT." for the negation), evaluates its
// argument expressions, checks their types (a wrong type is -207), leaves its result as the
// operand and consumes its closing ")". Integer arguments (LEFT's n, SUBSTR's start and count,
// STR's width and decimals) are plain decimal numbers written in the text.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/values/xb_datenum.h"
#include "engine/values/xb_expr_state.h"
#include "engine/values/xb_number_parse.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

namespace {

constexpr int32_t kStrDefaultWidth = 10;
constexpr int32_t kCtodYearBase = 1900;
constexpr ptrdiff_t kCtodShortYearDigits = 2;  // years written with this many digits or fewer

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Evaluates one argument expression that must be of type `type` (or `alt` when given).
int32_t Argument(xbExprState* st, ExprValue* out, char type, char alt = 0) {
  int32_t rc = xbExprParseExpression(st, out);
  if (rc < 0) return rc;
  if (out->type != type && (alt == 0 || out->type != alt)) {
    xbExprValueFree(out);
    return kXbBadKeyExpression;
  }
  return 0;
}

// Makes v the operand and expects the closing ")"; on failure v is released.
int32_t Finish(xbExprState* st, ExprValue* v) {
  int32_t rc = xbExprExpect(st, ')');
  if (rc < 0) {
    xbExprValueFree(v);
    return rc;
  }
  xbExprMove(&st->operand, v);
  return 0;
}

int32_t Fail(ExprValue* v, int32_t rc) {
  xbExprValueFree(v);
  return rc;
}

// Keeps the characters [from, from + count) of a text value.
void KeepRange(ExprValue* v, size_t from, size_t count) {
  if (from > v->length) from = v->length;
  if (count > v->length - from) count = v->length - from;
  if (from) std::memmove(v->buffer, v->buffer + from, count);
  v->buffer[count] = '\0';
  v->length = static_cast<uint16_t>(count);
}

// LEFT and RIGHT: a text and the number of characters kept from its start or from its end.
int32_t KeepEnd(xbExprState* st, bool from_end) {
  ExprValue v = {nullptr, 0, 0};
  int32_t rc = Argument(st, &v, kXbExprText);
  if (rc < 0) return rc;
  int32_t n = 0;
  rc = xbExprReadIntArg(st, &n);
  if (rc < 0) return Fail(&v, rc);
  size_t keep = n > 0 ? static_cast<size_t>(n) : 0;
  if (keep > v.length) keep = v.length;
  KeepRange(&v, from_end ? v.length - keep : 0, keep);
  return Finish(st, &v);
}

// The date text in format 15 (YYYYMMDD) when the engine keeps dates in another format.
void DateToFormat15(ExprValue* v) {
  if (xbDateFormat == kXbDateYMD8 || v->length == 0 || v->length > kXbDateTextMax) return;
  char out[kXbDateTextMax + 1] = {0};
  int32_t saved = xbLastError;
  int32_t rc = xbConvertDate(out, kXbDateYMD8, v->buffer, xbDateFormat);
  xbLastError = saved;
  if (rc != 0) return;  // a blank or unreadable date keeps its text
  size_t n = strnlen(out, sizeof out);
  std::memcpy(v->buffer, out, n + 1);
  v->length = static_cast<uint16_t>(n);
}

// Reads a run of digits at *p (below end) as an integer, saturated.
int32_t ReadDigits(const char** p, const char* end) {
  int32_t v = 0;
  while (*p < end && **p >= '0' && **p <= '9') {
    if (v < 100000) v = v * 10 + (**p - '0');
    ++*p;
  }
  return v;
}

int32_t FnCtod(xbExprState* st) {
  ExprValue v = {nullptr, 0, 0};
  int32_t rc = Argument(st, &v, kXbExprText);
  if (rc < 0) return rc;
  const char* p = v.buffer;
  const char* end = v.buffer + v.length;
  int32_t part[3] = {0, 0, 0};  // month, day, year
  ptrdiff_t year_digits = 0;
  for (int i = 0; i < 3; ++i) {
    const char* start = p;
    part[i] = ReadDigits(&p, end);
    if (i == 2) year_digits = p - start;
    if (i < 2 && p < end) ++p;  // one separator of any kind
  }
  // A year of one or two digits is in the 1900s; a longer one is the year as written.
  int32_t month = part[0], day = part[1], year = part[2];
  if (year_digits <= kCtodShortYearDigits) year += kCtodYearBase;
  char text[9];
  // A year beyond 9999 would not fit the eight characters of a date.
  if (year <= 0 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31)
    std::memcpy(text, "        ", 9);
  else
    std::snprintf(text, sizeof text, "%4d%2d%2d", static_cast<int>(year), static_cast<int>(month),
                  static_cast<int>(day));
  rc = xbExprNewText(&v, kXbExprDate, text, 8);
  if (rc < 0) return Fail(&v, rc);
  return Finish(st, &v);
}

int32_t FnDtos(xbExprState* st) {
  ExprValue v = {nullptr, 0, 0};
  int32_t rc = Argument(st, &v, kXbExprDate);
  if (rc < 0) return rc;
  DateToFormat15(&v);
  v.type = kXbExprText;
  return Finish(st, &v);
}

// FIXED and FLOAT: both numeric types hold the same double, so only the type letter changes.
template <char From, char To>
int32_t FnRetype(xbExprState* st) {
  ExprValue v = {nullptr, 0, 0};
  int32_t rc = Argument(st, &v, From);
  if (rc < 0) return rc;
  v.type = To;
  return Finish(st, &v);
}

// The length of the leading blanks, sign, digits and point of text: VAL reads no exponent.
size_t PlainDecimalLength(const char* text, size_t length) {
  size_t i = 0;
  while (i < length && text[i] == ' ') ++i;
  if (i < length && (text[i] == '-' || text[i] == '+')) ++i;
  while (i < length && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
  return i;
}

int32_t FnVal(xbExprState* st) {
  ExprValue v = {nullptr, 0, 0};
  int32_t rc = Argument(st, &v, kXbExprText);
  if (rc < 0) return rc;
  // The leading plain decimal only: strtod would also take "INF", "NAN" and hexadecimal forms,
  // and an exponent ("1E999") could overflow; either would put an infinity or a NaN into a key.
  // A plain decimal of a text's at most 254 characters is always finite.
  double number = xbParseNumberGeneral(v.buffer, PlainDecimalLength(v.buffer, v.length));
  rc = xbExprNewNumber(&v, kXbExprNumber, number, st->mode);
  if (rc < 0) return Fail(&v, rc);
  return Finish(st, &v);
}

template <char (*Map)(char)>
int32_t FnCase(xbExprState* st) {
  ExprValue v = {nullptr, 0, 0};
  int32_t rc = Argument(st, &v, kXbExprText);
  if (rc < 0) return rc;
  for (uint16_t i = 0; i < v.length; ++i) v.buffer[i] = Map(v.buffer[i]);
  return Finish(st, &v);
}

template <bool kLeading, bool kTrailing>
int32_t FnTrim(xbExprState* st) {
  ExprValue v = {nullptr, 0, 0};
  int32_t rc = Argument(st, &v, kXbExprText);
  if (rc < 0) return rc;
  size_t from = 0, to = v.length;
  if (kLeading)
    while (from < to && v.buffer[from] == ' ') ++from;
  if (kTrailing)
    while (to > from && v.buffer[to - 1] == ' ') --to;
  KeepRange(&v, from, to - from);
  return Finish(st, &v);
}

int32_t CloseNoArgument(xbExprState* st) {
  while (st->cur < st->end && *st->cur == ' ') ++st->cur;
  return xbExprExpect(st, ')');
}

int32_t FnRecno(xbExprState* st) {
  int32_t rc = CloseNoArgument(st);
  if (rc < 0) return rc;
  uint32_t recno = 0;
  rc = xbExprRecordNumber(st->handle, &recno);
  if (rc < 0) return rc;
  return xbExprNewNumber(&st->operand, kXbExprNumber, static_cast<double>(recno), st->mode);
}

int32_t FnDeleted(xbExprState* st) {
  int32_t rc = CloseNoArgument(st);
  if (rc < 0) return rc;
  int32_t deleted = 0;
  rc = xbExprRecordDeleted(st->handle, &deleted);
  if (rc < 0) return rc;
  return xbExprNewText(&st->operand, kXbExprLogical, deleted ? "T" : "F", 1);
}

int32_t FnNot(xbExprState* st) {
  ExprValue v = {nullptr, 0, 0};
  int32_t rc = Argument(st, &v, kXbExprLogical);
  if (rc < 0) return rc;
  int32_t truth = xbExprTruth(&v);
  xbExprValueFree(&v);
  return xbExprNewText(&st->operand, kXbExprLogical, truth ? "F" : "T", 1);
}

int32_t FnIif(xbExprState* st) {
  const char* condition = st->cur;
  int32_t rc = xbExprSkipArgument(st);
  if (rc < 0) return rc;
  const char* comma = st->cur;
  int32_t truth = 0;
  rc = xbExprExpect(st, ',');
  if (rc < 0) return rc;
  rc = xbExprConditionRange(st->handle, kXbExprModeDriver, st->depth + 1, condition, comma, &truth);
  if (rc < 0) return rc;
  ExprValue v = {nullptr, 0, 0};
  if (truth) {
    rc = xbExprParseExpression(st, &v);
    if (rc >= 0) rc = xbExprExpect(st, ',');
    if (rc >= 0) rc = xbExprSkipArgument(st);
  } else {
    rc = xbExprSkipArgument(st);
    if (rc >= 0) rc = xbExprExpect(st, ',');
    if (rc >= 0) rc = xbExprParseExpression(st, &v);
  }
  if (rc < 0) return Fail(&v, rc);
  return Finish(st, &v);
}

int32_t FnGroup(xbExprState* st) {
  const char* close = xbExprFindClose(st->cur, st->end);
  if (!close) return kXbBadKeyExpression;
  if (xbExprHasRelation(st->cur, close)) {
    int32_t truth = 0;
    int32_t rc = xbExprConditionRange(st->handle, st->mode, st->depth + 1, st->cur, close, &truth);
    if (rc < 0) return rc;
    st->cur = close + 1;
    return xbExprNewText(&st->operand, kXbExprLogical, truth ? "T" : "F", 1);
  }
  ExprValue v = {nullptr, 0, 0};
  int32_t rc = xbExprParseExpression(st, &v);
  if (rc < 0) return rc;
  return Finish(st, &v);
}

}  // namespace

// The five built-in functions.

int32_t xbExprFnDtoc(xbExprState* st) {
  ExprValue v = {nullptr, 0, 0};
  int32_t rc = Argument(st, &v, kXbExprDate);
  if (rc < 0) return rc;
  if (st->cur < st->end && *st->cur == ',') {
    int32_t convert = 0;
    rc = xbExprReadIntArg(st, &convert);
    if (rc < 0) return Fail(&v, rc);
    if (convert == 1) DateToFormat15(&v);
  }
  v.type = kXbExprText;
  return Finish(st, &v);
}

int32_t xbExprFnLeft(xbExprState* st) {
  return KeepEnd(st, false);
}

int32_t xbExprFnRight(xbExprState* st) {
  return KeepEnd(st, true);
}

int32_t xbExprFnSubstr(xbExprState* st) {
  ExprValue v = {nullptr, 0, 0};
  int32_t rc = Argument(st, &v, kXbExprText);
  if (rc < 0) return rc;
  int32_t start = 0, count = -1;
  bool has_count = false;
  rc = xbExprReadIntArg(st, &start);
  if (rc >= 0 && st->cur < st->end && *st->cur == ',') {
    has_count = true;
    rc = xbExprReadIntArg(st, &count);
  }
  if (rc < 0) return Fail(&v, rc);
  if (start < 1) start = 1;
  size_t from = static_cast<size_t>(start) - 1;
  size_t rest = from < v.length ? v.length - from : 0;
  size_t take = rest;
  if (has_count)
    take = count <= 0 ? 0 : (static_cast<size_t>(count) < rest ? static_cast<size_t>(count) : rest);
  KeepRange(&v, from < v.length ? from : v.length, take);
  return Finish(st, &v);
}

int32_t xbExprFnStr(xbExprState* st) {
  ExprValue v = {nullptr, 0, 0};
  int32_t rc = Argument(st, &v, kXbExprNumber, kXbExprFloat);
  if (rc < 0) return rc;
  int32_t width = kStrDefaultWidth, decimals = 0;
  if (st->cur < st->end && *st->cur == ',') {
    rc = xbExprReadIntArg(st, &width);
    if (rc >= 0 && st->cur < st->end && *st->cur == ',') rc = xbExprReadIntArg(st, &decimals);
  }
  if (rc >= 0 && (width < 1 || width > kXbExprMaxStrWidth || decimals < 0))
    rc = kXbBadKeyExpression;
  if (rc < 0) return Fail(&v, rc);
  if (decimals > width) decimals = width;  // cannot fit anyway: the nines text of the width
  double number = xbExprValueNumber(&v);
  rc = xbExprNewValue(&v, kXbExprText, static_cast<size_t>(width));
  if (rc < 0) return Fail(&v, rc);
  int32_t saved = xbLastError;
  xbFormatNumber(width, decimals, v.buffer, number);  // an overflow leaves the nines text
  xbLastError = saved;
  v.buffer[width] = '\0';
  v.length = static_cast<uint16_t>(strnlen(v.buffer, static_cast<size_t>(width)));
  return Finish(st, &v);
}

// The table of known functions.

const xbExprFunctionDef xbExprFunctions[] = {
    {"DTOC(", nullptr},
    {"LEFT(", nullptr},
    {"RIGHT(", nullptr},
    {"STR(", nullptr},
    {"SUBSTR(", nullptr},
    {"CTOD(", FnCtod},
    {"DTOS(", FnDtos},
    {"FIXED(", FnRetype<kXbExprFloat, kXbExprNumber>},
    {"FLOAT(", FnRetype<kXbExprNumber, kXbExprFloat>},
    {"VAL(", FnVal},
    {"UPPER(", FnCase<Upper>},
    {"LOWER(", FnCase<Lower>},
    {"LTRIM(", FnTrim<true, false>},
    {"RTRIM(", FnTrim<false, true>},
    {"ALLTRIM(", FnTrim<true, true>},
    {"TRIM(", FnTrim<false, true>},
    {"RECNO(", FnRecno},
    {"IIF(", FnIif},
    {"DELETED(", FnDeleted},
    {".NOT.", FnNot},
    {"(", FnGroup},
};
const int xbExprFunctionCount =
    static_cast<int>(sizeof xbExprFunctions / sizeof xbExprFunctions[0]);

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

int32_t xbExprRegisterStandardFunctions() {
  for (const xbExprFunctionDef& f : xbExprFunctions) {
    if (!f.handler) continue;
    int32_t rc = xbRegisterFunction(f.name, f.handler);
    if (rc < 0) return rc;
  }
  return xbLastError = 0;
}
