// Evaluation of a compiled expression: the operators of the tree, constant folding, and the
// values handed out to callers.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/values/xb_expr_state.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

namespace {

// Evaluates the node tree recursively: xbExprEval produces a value and xbExprEvalTruth a truth,
// each calling the other for the operators it does not handle itself. Results travel as views that
// borrow their text from node buffers, the record or static strings, so a view lasts only until
// its source changes. xbExprRun copies the root's view into a value for the caller, xbExprTest
// returns just the truth, and xbExprFold turns operators on constants into constants. Evaluation
// writes into the buffers of the nodes, so one ExprCode must not be evaluated twice at the same
// time.
const char kTrue[] = "T";
const char kFalse[] = "F";

void Logical(ExprView* out, int32_t truth) {
  out->text = truth ? kTrue : kFalse;
  out->length = 1;
  out->number = 0;
}

// a + b into the node's buffer.
int32_t Concat(const ExprCode* code, ExprNode* n, const ExprView& a, const ExprView& b,
               ExprView* out) {
  size_t total = static_cast<size_t>(a.length) + b.length;
  if (total > kXbExprMaxText)
    return xbExprFailNode(code, n, kXbBadKeyExpression,
                          "the text would be longer than 65535 characters");
  // Growing may move this node's buffer, so neither operand may lie in it; they come from the
  // child nodes. The extra byte is for the terminator, which the length does not count.
  int32_t rc = xbExprReserve(n, total + 1);
  if (rc < 0) return xbExprFailNode(code, n, rc, "out of memory");
  // An empty operand may carry a null text pointer, which memcpy must not be given.
  if (a.length) std::memcpy(n->buf, a.text, a.length);
  if (b.length) std::memcpy(n->buf + a.length, b.text, b.length);
  n->buf[total] = '\0';
  out->text = n->buf;
  out->length = static_cast<uint32_t>(total);
  return 0;
}

// a - b: a without its trailing blanks, then b, then those blanks; the length is the sum.
int32_t ConcatTrim(const ExprCode* code, ExprNode* n, const ExprView& a, const ExprView& b,
                   ExprView* out) {
  // With a = "AB  " and b = "C", kept is 2, Concat gives "ABC", and the 2 blanks follow: "ABC  ",
  // length 5.
  uint32_t kept = a.length;
  while (kept > 0 && a.text[kept - 1] == ' ') --kept;
  int32_t rc = Concat(code, n, ExprView{a.text, kept, 0}, b, out);
  if (rc < 0) return rc;
  uint32_t blanks = a.length - kept;
  // Concat checked the length without the blanks, so the full length is checked here.
  if (out->length + blanks > kXbExprMaxText)
    return xbExprFailNode(code, n, kXbBadKeyExpression,
                          "the text would be longer than 65535 characters");
  if ((rc = xbExprReserve(n, out->length + blanks + 1)) < 0)
    return xbExprFailNode(code, n, rc, "out of memory");
  std::memset(n->buf + out->length, ' ', blanks);
  out->length += blanks;
  n->buf[out->length] = '\0';
  // Concat's pointer may be stale, because the second reserve can move the buffer.
  out->text = n->buf;
  return 0;
}

int32_t Arith(const ExprCode* code, const ExprNode* n, double a, double b, ExprView* out) {
  double r = 0;
  switch (n->sub) {
    case '+':
      r = a + b;
      break;
    case '-':
      r = a - b;
      break;
    case '*':
      r = a * b;
      break;
    default:
      // Division by zero is not tested beforehand: it yields an infinity or a NaN, which the check
      // below turns into an error.
      r = a / b;
      break;
  }
  // A product or quotient that is not finite has no key.
  if ((n->sub == '*' || n->sub == '/') && !std::isfinite(r))
    return xbExprFailNode(code, n, kXbBadKeyExpression,
                          n->sub == '/' && b == 0 ? "division by zero" : "the number is too large");
  out->number = r;
  return 0;
}

}  // namespace

// Makes room for size bytes by doubling, from 16 for a node without a buffer: a request for 100
// gives 128. A buffer that is large enough stays where it is; otherwise it may move, and pointers
// into it become invalid.
int32_t xbExprReserve(ExprNode* node, size_t size) {
  if (size <= node->capacity) return 0;
  size_t capacity = node->capacity ? node->capacity : 16;
  while (capacity < size) capacity *= 2;
  // The node takes the new pointer and capacity only after success.
  void* p = node->buf;
  int32_t rc = p ? xbRealloc(&p, capacity) : xbAlloc(&p, capacity);
  if (rc < 0 || !p) return kXbMemoryAllocationError;
  node->buf = static_cast<char*>(p);
  node->capacity = static_cast<uint32_t>(capacity);
  return 0;
}

int32_t xbExprFailNode(const ExprCode* code, const ExprNode* node, int32_t rc, const char* format,
                       ...) {
  (void)code;
  va_list args;
  va_start(args, format);
  // The position reported is the node's own at if it is set, otherwise its start counted from 1; 0
  // means no position. Returning rc lets callers report and leave in one statement.
  xbExprFailWith(rc, node ? (node->at ? node->at : node->from + 1) : 0, format, args);
  va_end(args);
  return rc;
}

// Fills either the text and length or the number of out, depending on the node's type. A negative
// result is an error and ends the evaluation of the nodes above it as well.
int32_t xbExprEval(const ExprRun* run, int32_t index, ExprView* out) {
  ExprNode* n = &run->code->nodes[index];
  const ExprCode* code = run->code;
  ExprView a{nullptr, 0, 0}, b{nullptr, 0, 0};
  int32_t rc = 0;
  switch (n->op) {
    case kExprConst:
      out->text = n->buf;
      out->length = n->length;
      out->number = n->number;
      return 0;
    case kExprField:
    case kExprMemoText:
      if (!run->record) return xbExprFailNode(code, n, kXbInvalidHandleNumber, "no record to read");
      rc = xbExprReadField(code, n, run->record, out);
      return rc;
    case kExprNegate:
      if ((rc = xbExprEval(run, n->arg[0], &a)) < 0) return rc;
      out->number = 0.0 - a.number;  // 0 stays 0, never -0
      return 0;
    case kExprArith:
      if ((rc = xbExprEval(run, n->arg[0], &a)) < 0 || (rc = xbExprEval(run, n->arg[1], &b)) < 0)
        return rc;
      return Arith(code, n, a.number, b.number, out);
    case kExprConcat:
    case kExprConcatTrim:
      if ((rc = xbExprEval(run, n->arg[0], &a)) < 0 || (rc = xbExprEval(run, n->arg[1], &b)) < 0)
        return rc;
      return n->op == kExprConcat ? Concat(code, n, a, b, out) : ConcatTrim(code, n, a, b, out);
    case kExprDayNumber:
      if ((rc = xbExprEval(run, n->arg[0], &a)) < 0) return rc;
      out->number = xbExprDayNumber(a.text, a.length);
      return 0;
    case kExprSubtractDay:
      if ((rc = xbExprEval(run, n->arg[0], &a)) < 0 || (rc = xbExprEval(run, n->arg[1], &b)) < 0)
        return rc;
      out->number = a.number - xbExprDayNumber(b.text, b.length);
      return 0;
    case kExprDrop:
      // The first operand's value is the result; the second is evaluated into b, and only its
      // failure has an effect.
      if ((rc = xbExprEval(run, n->arg[0], out)) < 0 || (rc = xbExprEval(run, n->arg[1], &b)) < 0)
        return rc;
      return 0;
    case kExprRelation:
    case kExprContains:
    case kExprAnd:
    case kExprOr:
    case kExprNot:
    case kExprFieldIs:
    case kExprFieldOrder: {
      int32_t truth = 0;
      // This cannot recurse endlessly, because xbExprEvalTruth handles each of these operators
      // itself and comes back here only for others.
      if ((rc = xbExprEvalTruth(run, index, &truth)) < 0) return rc;
      Logical(out, truth);
      return 0;
    }
    case kExprIif: {
      int32_t truth = 0;
      if ((rc = xbExprEvalTruth(run, n->arg[0], &truth)) < 0) return rc;
      // Only the chosen branch is evaluated, so an error in the other one does not surface.
      return xbExprEval(run, truth ? n->arg[1] : n->arg[2], out);
    }
    case kExprCall:
      return xbExprEvalCall(run, n, out);
    default:
      return xbExprFailNode(code, n, kXbBadKeyExpression, "an operation that does not exist");
  }
}

int32_t xbExprEvalTruth(const ExprRun* run, int32_t index, int32_t* truth) {
  ExprNode* n = &run->code->nodes[index];
  int32_t rc = 0;
  switch (n->op) {
    case kExprFieldIs: {
      if (!run->record)
        return xbExprFailNode(run->code, n, kXbInvalidHandleNumber, "no record to read");
      // As the relation compares: the field without its trailing blanks, over the constant's
      // length for "=", whole for "==".
      const char* field = reinterpret_cast<const char*>(run->record) + n->offset;
      const uint32_t length = n->length, width = n->width;
      // An empty constant equals any field. For the field "ABC  " and the constant "AB", "="
      // holds, but "==" fails at the "C", since only blanks may follow the constant.
      bool equal = length == 0 || (length <= width && std::memcmp(field, n->buf, length) == 0);
      if (n->sub == kRelExact)
        for (uint32_t i = length; equal && i < width; ++i) equal = field[i] == ' ';
      *truth = (n->sub == kRelNotEqual) != equal;
      return 0;
    }
    // The node's buffer holds the table of bounds here, not text, so xbExprPrepareFieldOrder must
    // have run on the node first.
    case kExprFieldOrder:
      if (!run->record)
        return xbExprFailNode(run->code, n, kXbInvalidHandleNumber, "no record to read");
      *truth = xbExprRelationHolds(n->sub, xbExprFieldOrder(n, run->record));
      return 0;
    case kExprRelation:
    case kExprContains:
      return xbExprEvalRelation(run, n, truth);
    case kExprAnd:
    case kExprOr:
      if ((rc = xbExprEvalTruth(run, n->arg[0], truth)) < 0) return rc;
      // .AND. stops at the first false, .OR. at the first true.
      if (*truth == (n->op == kExprOr ? 1 : 0)) return 0;
      // The first operand did not decide the result, so the second one's truth is the answer.
      return xbExprEvalTruth(run, n->arg[1], truth);
    case kExprNot:
      if ((rc = xbExprEvalTruth(run, n->arg[0], truth)) < 0) return rc;
      *truth = !*truth;
      return 0;
    default: {
      ExprView v{nullptr, 0, 0};
      if ((rc = xbExprEval(run, index, &v)) < 0) return rc;
      *truth = xbExprTruth(n->type, &v);
      return 0;
    }
  }
}

// Looks only one level down, so the children must be folded before their parent. Nodes that cannot
// be folded are left unchanged with result 0; a negative result means that the constant operation
// itself failed.
int32_t xbExprFold(xbExprState* st, int32_t index) {
  ExprNode* n = &st->code->nodes[index];
  if (n->op == kExprConst || n->op == kExprField || n->op == kExprMemoText) return 0;
  // These calls depend on the current record although they may have no operand that shows it.
  if (n->op == kExprCall && (n->sub == kFnRecno || n->sub == kFnDeleted)) return 0;
  // A negative index marks an unused operand slot.
  for (int32_t child : n->arg)
    if (child >= 0 && st->code->nodes[child].op != kExprConst) return 0;
  ExprRun run{st->code, nullptr, 0};
  ExprView v{nullptr, 0, 0};
  int32_t rc = xbExprEval(&run, index, &v);
  if (rc < 0) return rc;
  n = &st->code->nodes[index];
  if (n->type == kXbExprText || n->type == kXbExprDate || n->type == kXbExprLogical) {
    // The value may lie in this node's buffer already, in a child's or in the text.
    if (v.text != n->buf) {
      // The old buffer is freed only after the copy, because the value may start somewhere inside
      // it.
      char* old = n->buf;
      n->buf = nullptr;
      n->capacity = 0;
      rc = xbExprReserve(n, static_cast<size_t>(v.length) + 1);
      if (rc >= 0 && v.length) std::memcpy(n->buf, v.text, v.length);
      if (old) xbFree(old);
      if (rc < 0) return xbExprFailAt(st, nullptr, rc, "out of memory");
    }
    n->buf[v.length] = '\0';
    n->length = v.length;
  } else {
    n->number = v.number;
  }
  // The node now owns its value, so it can let go of its children, which stay in the node array.
  n->op = kExprConst;
  n->arg[0] = n->arg[1] = n->arg[2] = -1;
  return 0;
}

int32_t xbExprRun(ExprCode* code, int32_t mode, const uint8_t* record, uint32_t recno,
                  ExprValue* out) {
  if (!code || !out || code->root < 0) return xbFail(kXbNullParameter);
  // Any earlier value is released first, so out must already be in a valid state, and after a
  // failed evaluation it no longer holds its old value.
  xbExprValueFree(out);
  ExprRun run{code, record, recno};
  ExprView v{nullptr, 0, 0};
  int32_t rc = xbExprEval(&run, code->root, &v);
  if (rc < 0) return xbLastError = rc;
  const char type = code->nodes[code->root].type;
  switch (type) {
    case kXbExprNumber:
    case kXbExprFloat:
      rc = xbExprNewNumber(out, type, v.number, mode);
      break;
    case kXbExprMemo: {
      // The view carries the block number as a double; the caller receives it as 4 bytes in the
      // machine's byte order.
      uint32_t block = static_cast<uint32_t>(v.number);
      rc = xbExprNewValue(out, type, sizeof block);
      if (rc >= 0) std::memcpy(out->buffer, &block, sizeof block);
      break;
    }
    default:
      // A memo's text reaches this point without a length check, unlike the result of a
      // concatenation.
      if (v.length > kXbExprMaxText)
        rc = xbExprFailNode(code, &code->nodes[code->root], kXbBadKeyExpression,
                            "the text would be longer than 65535 characters");
      else
        rc = xbExprNewText(out, type, v.text, v.length);
      break;
  }
  if (rc < 0) {
    xbExprValueFree(out);
    return xbLastError = rc;
  }
  return xbLastError = 0;
}

int32_t xbExprTest(ExprCode* code, const uint8_t* record, uint32_t recno, int32_t* truth) {
  if (!code || !truth || code->root < 0) return xbFail(kXbNullParameter);
  ExprRun run{code, record, recno};
  // Evaluation may write a truth before it fails, so a local takes it and the caller's variable
  // changes only on success.
  int32_t t = 0;
  int32_t rc = xbExprEvalTruth(&run, code->root, &t);
  if (rc < 0) return xbLastError = rc;
  *truth = t;
  return xbLastError = 0;
}
