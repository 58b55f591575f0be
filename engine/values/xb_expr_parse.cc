// The expression parser: expression levels, terms, literals and the top-level evaluations.
//
// Grammar, evaluated while it is read: expression = [+|-] product { (+|-) product }; product =
// term { (*|/) term }, numbers only; a term is a registered function, one of the five built-in
// functions, a field name (prefix), a numeric literal or a quoted text. An alias prefix "X->"
// before a term is skipped.
#include <cmath>
#include <cstring>

#include "engine/values/xb_datenum.h"
#include "engine/values/xb_expr_state.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

namespace {

constexpr size_t kMaxFieldTerm = 10;   // longer terms are never field names
constexpr size_t kMaxNumberTerm = 10;  // longer digit runs are not numeric literals

bool IsTermEnd(char c) {
  return c == ',' || c == ')' || c == '+' || c == '-' || c == '*' || c == '/';
}
bool IsQuote(char c) {
  return c == '\'' || c == '"';
}
int AsciiUpper(int c) {
  return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

bool StartsWith(const char* p, const char* end, const char* name, size_t len) {
  return static_cast<size_t>(end - p) >= len && std::memcmp(p, name, len) == 0;
}

// An alias prefix is a "->" whose "-" is the first of "+", "-", ")", "," in the term.
void SkipAlias(xbExprState* st) {
  for (const char* p = st->cur; p < st->end; ++p) {
    char c = *p;
    if (c == '+' || c == ')' || c == ',' || IsQuote(c)) return;
    if (c == '-') {
      if (p + 1 < st->end && p[1] == '>') st->cur = p + 2;
      return;
    }
  }
}

struct Builtin {
  const char* name;
  size_t length;
  xbExprHandler fn;
};
const Builtin kBuiltins[] = {
    {"DTOC(", 5, xbExprFnDtoc}, {"LEFT(", 5, xbExprFnLeft},     {"RIGHT(", 6, xbExprFnRight},
    {"STR(", 4, xbExprFnStr},   {"SUBSTR(", 7, xbExprFnSubstr},
};

int32_t CallFunction(xbExprState* st, xbExprHandler fn) {
  xbExprValueFree(&st->operand);
  int32_t rc = fn(st);
  if (rc < 0) {
    xbExprValueFree(&st->operand);
    return rc;
  }
  if (!st->operand.buffer) return kXbBadKeyExpression;  // a handler that left no value
  return 0;
}

int32_t LiteralOrField(xbExprState* st) {
  const char* term_end = st->cur;
  while (term_end < st->end && !IsTermEnd(*term_end)) ++term_end;
  size_t len = static_cast<size_t>(term_end - st->cur);
  if (len == 0) return kXbBadKeyExpression;

  if (len <= kMaxFieldTerm && st->handle != kXbNoHandle) {
    int16_t field = -1;
    if (xbExprFindField(st->handle, st->cur, len, &field) == 0) {
      int32_t rc = xbExprFieldValue(st->handle, field, st->mode, &st->operand);
      if (rc < 0) return rc;
      st->cur = term_end;
      return 0;
    }
  }

  if (len <= kMaxNumberTerm) {
    bool numeric = true;
    for (const char* p = st->cur; p < term_end; ++p)
      if (!((*p >= '0' && *p <= '9') || *p == '.')) numeric = false;
    if (numeric) {
      int32_t rc =
          xbExprNewNumber(&st->operand, kXbExprNumber, xbParseNumber(st->cur, len), st->mode);
      if (rc < 0) return rc;
      st->cur = term_end;
      return 0;
    }
  }

  // A quoted text: the first quote in the term opens it, the next quote of the same kind closes
  // it, wherever that lies in the rest of the text (so the text may hold + - , and ")").
  const char* open = st->cur;
  while (open < term_end && !IsQuote(*open)) ++open;
  if (open == term_end) return kXbBadKeyExpression;
  const char* start = open + 1;
  const void* close = std::memchr(start, *open, static_cast<size_t>(st->end - start));
  if (!close) return kXbBadKeyExpression;
  const char* stop = static_cast<const char*>(close);
  int32_t rc = xbExprNewText(&st->operand, kXbExprText, start, static_cast<size_t>(stop - start));
  if (rc < 0) return rc;
  st->cur = stop + 1;
  return 0;
}

int32_t EvalTerm(xbExprState* st) {
  xbExprValueFree(&st->operand);
  SkipAlias(st);
  if (st->cur >= st->end) return kXbBadKeyExpression;
  size_t remaining = static_cast<size_t>(st->end - st->cur);
  uint16_t name_length = 0;
  if (xbExprHandler fn = xbExprLookupRegistered(st->cur, remaining, &name_length)) {
    st->cur += name_length;
    return CallFunction(st, fn);
  }
  for (const Builtin& b : kBuiltins) {
    if (StartsWith(st->cur, st->end, b.name, b.length)) {
      st->cur += b.length;
      return CallFunction(st, b.fn);
    }
  }
  return LiteralOrField(st);
}

bool IsNumeric(char type) {
  return type == kXbExprNumber || type == kXbExprFloat;
}

// Appends src's characters to the text accumulator.
int32_t Concatenate(ExprValue* acc, const ExprValue* src) {
  size_t total = static_cast<size_t>(acc->length) + src->length;
  if (total > kXbExprMaxText) return kXbBadKeyExpression;
  size_t room = total + 1 < kXbExprIndexNumberLength ? kXbExprIndexNumberLength : total + 1;
  void* p = acc->buffer;
  int32_t rc = xbRealloc(&p, room);
  if (rc < 0 || !p) return rc < 0 ? rc : kXbMemoryAllocationError;
  acc->buffer = static_cast<char*>(p);
  std::memcpy(acc->buffer + acc->length, src->buffer, src->length);
  acc->buffer[total] = '\0';
  acc->length = static_cast<uint16_t>(total);
  return 0;
}

// A - B: A without its trailing blanks, then B, then those blanks; the length is the sum.
int32_t ConcatenateTrimmed(ExprValue* acc, const ExprValue* src) {
  size_t kept = acc->length;
  while (kept > 0 && acc->buffer[kept - 1] == ' ') --kept;
  const size_t blanks = acc->length - kept;
  int32_t rc = Concatenate(acc, src);
  if (rc < 0) return rc;
  std::memmove(acc->buffer + kept, acc->buffer + kept + blanks, src->length);
  std::memset(acc->buffer + kept + src->length, ' ', blanks);
  return 0;
}

// Combines the operand into the accumulator; from_date says the accumulator is the day number of
// a date, so that a date after "-" gives the days between the two.
int32_t Combine(xbExprState* st, ExprValue* acc, char op, bool from_date) {
  ExprValue* v = &st->operand;
  if (v->type == kXbExprText) {
    if (acc->type != kXbExprText) return kXbBadKeyExpression;
    return op == '+' ? Concatenate(acc, v) : ConcatenateTrimmed(acc, v);
  }
  if (IsNumeric(v->type)) {
    if (!IsNumeric(acc->type)) return kXbBadKeyExpression;
    double a = xbExprValueNumber(acc), b = xbExprValueNumber(v);
    xbExprSetNumber(acc, op == '+' ? a + b : a - b);
    return 0;
  }
  if (v->type == kXbExprDate && from_date && op == '-') {
    xbExprSetNumber(acc, xbExprValueNumber(acc) - xbExprDayNumber(v->buffer, v->length));
    return 0;
  }
  return 0;  // other dates, logicals and memo numbers after an operator are dropped
}

// product: term { (*|/) term }. Both sides must be numbers; the value is left as the operand. A
// quotient or product that is not finite (a division by zero) has no key: -207.
int32_t ParseProduct(xbExprState* st) {
  int32_t rc = EvalTerm(st);
  if (rc < 0 || st->cur >= st->end || (*st->cur != '*' && *st->cur != '/')) return rc;
  ExprValue acc = {nullptr, 0, 0};
  xbExprMove(&acc, &st->operand);
  while (rc >= 0 && st->cur < st->end && (*st->cur == '*' || *st->cur == '/')) {
    char op = *st->cur++;
    if (!IsNumeric(acc.type)) {
      rc = kXbBadKeyExpression;
      break;
    }
    if ((rc = EvalTerm(st)) < 0) break;
    if (!IsNumeric(st->operand.type)) {
      rc = kXbBadKeyExpression;
      break;
    }
    double a = xbExprValueNumber(&acc), b = xbExprValueNumber(&st->operand);
    double r = op == '*' ? a * b : a / b;
    xbExprValueFree(&st->operand);
    if (!std::isfinite(r)) {
      rc = kXbBadKeyExpression;
      break;
    }
    xbExprSetNumber(&acc, r);
  }
  if (rc < 0) {
    xbExprValueFree(&acc);
    return rc;
  }
  xbExprMove(&st->operand, &acc);
  return 0;
}

}  // namespace

int32_t xbExprParseExpression(xbExprState* st, ExprValue* out) {
  if (st->depth >= kXbExprMaxDepth) return kXbBadKeyExpression;
  ++st->depth;
  ExprValue acc = {nullptr, 0, 0};
  int32_t rc = 0;
  if (st->cur < st->end && (*st->cur == '+' || *st->cur == '-')) ++st->cur;
  rc = ParseProduct(st);
  if (rc >= 0) {
    xbExprMove(&acc, &st->operand);
    bool from_date = false;
    while (st->cur < st->end && (*st->cur == '+' || *st->cur == '-')) {
      char op = *st->cur++;
      if (acc.type == kXbExprDate) {
        // Date arithmetic works on day numbers; the result is a number.
        double days = xbExprDayNumber(acc.buffer, acc.length);
        rc = xbExprNewNumber(&acc, kXbExprNumber, days, st->mode);
        if (rc < 0) break;
        from_date = true;
      }
      rc = ParseProduct(st);
      if (rc < 0) break;
      rc = Combine(st, &acc, op, from_date);
      xbExprValueFree(&st->operand);
      if (rc < 0) break;
    }
  }
  --st->depth;
  xbExprValueFree(&st->operand);
  if (rc < 0) {
    xbExprValueFree(&acc);
    return rc;
  }
  xbExprMove(out, &acc);
  return 0;
}

int32_t xbExprEvalRange(int32_t handle, int32_t mode, int depth, const char* begin, const char* end,
                        ExprValue* out) {
  xbExprState st = {begin, end, begin, {nullptr, 0, 0}, handle, mode, depth};
  ExprValue value = {nullptr, 0, 0};
  int32_t rc = xbExprParseExpression(&st, &value);
  xbExprValueFree(&st.operand);
  if (rc >= 0 && st.cur != end) rc = kXbBadKeyExpression;  // text left over
  if (rc < 0) {
    xbExprValueFree(&value);
    return rc;
  }
  xbExprMove(out, &value);
  return 0;
}

int32_t xbEvaluate(int32_t dbf_handle, int32_t mode, const char* text) {
  xbExprValueFree(&xbExprResult);
  if (!text) return xbFail(kXbNullParameter);
  if (dbf_handle != kXbNoHandle && !xbHandleBlock(dbf_handle, kXbKindDbf))
    return xbFail(kXbInvalidHandleNumber);
  int32_t rc = xbExprEvalRange(dbf_handle, mode, 0, text, text + std::strlen(text), &xbExprResult);
  return xbLastError = rc < 0 ? rc : 0;
}

int32_t xbEvaluateKey(int32_t dbf_handle, int32_t mode, char* text, ExprValue* result) {
  if (!text || !result) return xbFail(kXbNullParameter);
  xbExprNormalise(text, std::strlen(text), AsciiUpper);
  int32_t rc = xbEvaluate(dbf_handle, mode, text);
  if (rc < 0) return rc;
  xbExprTakeResult(result);
  return xbLastError = 0;
}
