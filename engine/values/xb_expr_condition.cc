// Relations and truth: how expressions compare values, as dBase compares them, and what counts as
// true.
//
// Texts: trailing blanks do not count, so that a field equals the word it holds. "=" and the
// orderings compare the left text over the right one's length, so "Jones" = "J" and every text
// equals ""; "==" compares the whole texts. Numbers are equal within 2^-52, N and F alike. Dates
// compare as dates, a blank date before every other. Logical values are equal or not.
#include <cmath>
#include <cstring>

#include "engine/values/xb_datenum.h"
#include "engine/values/xb_expr_state.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

namespace {

constexpr double kNumberTolerance = 2.220446049250313e-16;  // 2^-52, an absolute bound

uint32_t Trimmed(const ExprView& v) {
  uint32_t n = v.length;
  while (n > 0 && v.text[n - 1] == ' ') --n;
  return n;
}

int TextOrder(const ExprView& a, const ExprView& b, bool whole) {
  uint32_t la = Trimmed(a), lb = Trimmed(b);
  if (!whole && lb < la) la = lb;
  uint32_t n = la < lb ? la : lb;
  int c = n ? std::memcmp(a.text, b.text, n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

int DateOrder(const ExprView& a, const ExprView& b) {
  // Eight digits (or blanks) order as their dates; other formats by their day numbers.
  if (xbDateFormat == kXbDateYMD8 && a.length == 8 && b.length == 8) {
    int c = std::memcmp(a.text, b.text, 8);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return xbExprNumberOrder(xbExprDayNumber(a.text, a.length), xbExprDayNumber(b.text, b.length));
}

bool IsNumeric(char t) {
  return t == kXbExprNumber || t == kXbExprFloat;
}

}  // namespace

int xbExprNumberOrder(double a, double b) {
  if (a == b) return 0;  // also equal infinities, whose difference is not a number
  double d = a - b;
  if (std::isnan(d)) return std::isnan(a) ? (std::isnan(b) ? 0 : -1) : 1;  // NaN first
  return std::fabs(d) <= kNumberTolerance ? 0 : (d < 0 ? -1 : 1);
}

int32_t xbExprEvalRelation(const ExprRun* run, const ExprNode* n, int32_t* truth) {
  ExprView a{nullptr, 0, 0}, b{nullptr, 0, 0};
  int32_t rc = xbExprEval(run, n->arg[0], &a);
  if (rc >= 0) rc = xbExprEval(run, n->arg[1], &b);
  if (rc < 0) return rc;
  if (n->op == kExprContains) {
    *truth = xbExprFind(&a, &b) != 0;
    return 0;
  }
  const char type = run->code->nodes[n->arg[0]].type;
  int order = 0;
  if (IsNumeric(type)) {
    order = xbExprNumberOrder(a.number, b.number);
  } else if (type == kXbExprDate) {
    order = DateOrder(a, b);
  } else if (type == kXbExprLogical) {
    order = xbExprTruth(type, &a) == xbExprTruth(type, &b) ? 0 : 1;
  } else {
    order = TextOrder(a, b, n->sub == kRelExact);
  }
  *truth = xbExprRelationHolds(n->sub, order);
  return 0;
}
