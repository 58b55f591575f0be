// Conditions ("left OP right" or a single truth value) and the cursor helpers that scan over
// nested groups and quoted texts.
#include <cstring>

#include "engine/values/xb_expr_state.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

namespace {

bool IsQuote(char c) {
  return c == '\'' || c == '"';
}

// The closing quote of the text opened at *p, or null when the text never ends.
const char* SkipQuoted(const char* p, const char* end) {
  const void* close = std::memchr(p + 1, *p, static_cast<size_t>(end - (p + 1)));
  return static_cast<const char*>(close);
}

// Walks from p to end outside quoted texts, asking at(q, depth) of each byte q, where depth is the
// nesting of parentheses before q; returns the first byte it answers true for, or null at the end
// or in a text that never closes.
template <typename At>
const char* ScanUnquoted(const char* p, const char* end, int depth, At at) {
  for (; p < end; ++p) {
    if (IsQuote(*p)) {
      p = SkipQuoted(p, end);
      if (!p) return nullptr;
      continue;
    }
    if (at(p, depth)) return p;
    if (*p == '(') ++depth;
    if (*p == ')' && depth > 0) --depth;
  }
  return nullptr;
}

enum Relation { kEq, kNe, kLt, kGt, kLe, kGe };

struct Operator {
  const char* text;
  size_t length;
  Relation rel;
};
// Two-character operators first, so that "<=" is not read as "<".
const Operator kOperators[] = {
    {"<>", 2, kNe}, {"<=", 2, kLe}, {"=<", 2, kLe}, {">=", 2, kGe}, {"=>", 2, kGe},
    {"=", 1, kEq},  {"#", 1, kNe},  {"<", 1, kLt},  {">", 1, kGt},
};

// Finds the first relational operator outside quotes and groups; "->" of an alias is none.
const char* FindRelation(const char* begin, const char* end, Relation* rel, size_t* op_length) {
  return ScanUnquoted(begin, end, 0, [&](const char* p, int depth) {
    if (depth > 0 || std::strchr("=#<>", *p) == nullptr) return false;
    if (*p == '>' && p > begin && p[-1] == '-') return false;  // alias arrow
    for (const Operator& op : kOperators) {
      if (static_cast<size_t>(end - p) >= op.length && std::memcmp(p, op.text, op.length) == 0) {
        *rel = op.rel;
        *op_length = op.length;
        return true;
      }
    }
    return false;
  });
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

int32_t xbExprHasRelation(const char* begin, const char* end) {
  Relation rel = kEq;
  size_t op_length = 0;
  return FindRelation(begin, end, &rel, &op_length) ? 1 : 0;
}

int32_t xbExprTruth(const ExprValue* value) {
  if (!value || !value->buffer) return 0;
  switch (value->type) {
    case kXbExprNumber:
    case kXbExprFloat:
      return xbExprValueNumber(value) != 0.0 ? 1 : 0;
    case kXbExprMemo: {
      uint32_t block;
      std::memcpy(&block, value->buffer, sizeof block);
      return block != 0 ? 1 : 0;
    }
    case kXbExprLogical:
      // A logical field reads as the byte 1 or 0, or "?" when blank; both 0 and blank are false.
      if (value->buffer[0] == 0 || value->buffer[0] == '?') return 0;
      if (value->buffer[0] == 1) return 1;
      break;
    default:
      if (value->length == 0) return 1;
      break;
  }
  char c = Upper(value->buffer[0]);
  return (c == 'F' || c == 'N' || c == '0') ? 0 : 1;
}

int32_t xbExprConditionRange(int32_t handle, int32_t mode, int depth, const char* begin,
                             const char* end, int32_t* truth) {
  if (depth >= kXbExprMaxDepth) return kXbBadKeyExpression;
  Relation rel = kEq;
  size_t op_length = 0;
  const char* op = FindRelation(begin, end, &rel, &op_length);
  ExprValue left = {nullptr, 0, 0}, right = {nullptr, 0, 0};
  int32_t rc = xbExprEvalRange(handle, mode, depth + 1, begin, op ? op : end, &left);
  if (rc < 0) return rc;
  if (!op) {
    *truth = xbExprTruth(&left);
    xbExprValueFree(&left);
    return 0;
  }
  rc = xbExprEvalRange(handle, mode, depth + 1, op + op_length, end, &right);
  int32_t order = 0;
  if (rc >= 0) rc = xbCompareValues(&left, &right, &order);
  xbExprValueFree(&left);
  xbExprValueFree(&right);
  if (rc < 0) return rc;
  bool t = false;
  switch (rel) {
    case kEq:
      t = order == 0;
      break;
    case kNe:
      t = order != 0;
      break;
    case kLt:
      t = order < 0;
      break;
    case kGt:
      t = order > 0;
      break;
    case kLe:
      t = order <= 0;
      break;
    case kGe:
      t = order >= 0;
      break;
  }
  *truth = t ? 1 : 0;
  return 0;
}

int32_t xbEvaluateCondition(int32_t dbf_handle, int32_t mode, const char* text, int32_t* truth) {
  if (!text || !truth) return xbFail(kXbNullParameter);
  if (dbf_handle != kXbNoHandle && !xbHandleBlock(dbf_handle, kXbKindDbf))
    return xbFail(kXbInvalidHandleNumber);
  int32_t t = 0;
  int32_t rc = xbExprConditionRange(dbf_handle, mode, 0, text, text + std::strlen(text), &t);
  if (rc < 0) return xbLastError = rc;
  *truth = t;
  return xbLastError = 0;
}

// Cursor helpers.

int32_t xbExprExpect(xbExprState* st, char ch) {
  if (st->cur >= st->end || *st->cur != ch) return kXbBadKeyExpression;
  ++st->cur;
  return 0;
}

int32_t xbExprReadIntArg(xbExprState* st, int32_t* out) {
  int32_t rc = xbExprExpect(st, ',');
  if (rc < 0) return rc;
  while (st->cur < st->end && *st->cur == ' ') ++st->cur;
  bool negative = false;
  if (st->cur < st->end && (*st->cur == '-' || *st->cur == '+')) negative = *st->cur++ == '-';
  const char* digits = st->cur;
  int64_t v = 0;
  while (st->cur < st->end && *st->cur >= '0' && *st->cur <= '9') {
    if (v < 1000000000) v = v * 10 + (*st->cur - '0');
    ++st->cur;
  }
  if (st->cur == digits) return kXbBadKeyExpression;
  if (v > 1000000000) v = 1000000000;
  while (st->cur < st->end && *st->cur == ' ') ++st->cur;
  *out = static_cast<int32_t>(negative ? -v : v);
  return 0;
}

int32_t xbExprSkipArgument(xbExprState* st) {
  const char* stop = ScanUnquoted(st->cur, st->end, 0, [](const char* p, int depth) {
    return depth == 0 && (*p == ')' || *p == ',');
  });
  if (!stop) return kXbBadKeyExpression;
  st->cur = stop;
  return 0;
}

const char* xbExprFindClose(const char* from, const char* end) {
  return ScanUnquoted(from, end, 1,
                      [](const char* p, int depth) { return depth == 1 && *p == ')'; });
}
