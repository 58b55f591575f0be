// The expression compiler: tokens, the grammar's levels, terms and literals, and the entry points
// that compile and evaluate a text.
//
// Grammar, loosest first (each level a procedure below):
//   or       = and { .OR. and }
//   and      = not { .AND. not }
//   not      = .NOT. not | relation
//   relation = sum [ (= == <> # != < <= =< > >= => $) sum ]
//   sum      = product { (+|-) product }
//   product  = unary { (*|/) unary }
//   unary    = (+|-) unary | term
//   term     = ( or ) | function call | field | number | 'text' | "text" | {date} | .T. | .F.
// Types are settled as each node is made: a mistake is refused where it lies, with its cause.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/values/xb_datenum.h"
#include "engine/values/xb_expr_state.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

// Shared by every compilation: xbExprCompile clears it at its start and xbExprFailWith fills it.
// The position counts characters from 1, and 0 means that the failure has no place in the text, as
// when memory runs out.
ExprFailure xbExprFailure = {0, 0, {0}};

namespace {

constexpr size_t kMaxFieldTerm = 10;   // longer names are never field names
// Bounds the buffer in ParseCall, which adds two characters to it for the "(" and the closing NUL.
constexpr size_t kMaxNameLength = 62;  // a function name's characters before its "("
// Token buffers are declared one larger than this, for the NUL. xbExprDescribe also uses it as the
// longest operand text it quotes whole.
constexpr size_t kQuoteMax = 24;       // characters of the text quoted in a cause

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsNameChar(char c) {
  return IsNameStart(c) || IsDigit(c);
}
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool IsNumeric(char type) {
  return type == kXbExprNumber || type == kXbExprFloat;
}
// Whether c is one of the characters of set (never the NUL that ends it).
bool InSet(const char* set, char c) {
  return c != '\0' && std::strchr(set, c) != nullptr;
}

void SkipBlanks(xbExprState* st) {
  while (st->cur < st->end && IsBlank(*st->cur)) ++st->cur;
}

// The pointer holds only until the next node is made, since Grow may move the array. That is why
// the parser passes nodes around by index and fetches the pointer again after each xbExprNewNode.
ExprNode* Node(xbExprState* st, int32_t n) {
  return &st->code->nodes[n];
}
char TypeOf(xbExprState* st, int32_t n) {
  return st->code->nodes[n].type;
}

// Counts from 0; the positions reported to the user and the operator position kept in a node add
// 1.
uint32_t Offset(const xbExprState* st, const char* p) {
  return static_cast<uint32_t>(p - st->begin);
}

// Whether the text at p begins with word (upper case), without regard to case.
bool WordAt(const xbExprState* st, const char* p, const char* word) {
  // Compares a prefix and does not look at what follows it, so a caller that needs a whole name
  // must check the length itself, as DotWordCause does. The length test comes first so that no
  // character past the end is read.
  size_t n = std::strlen(word);
  if (static_cast<size_t>(st->end - p) < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Upper(p[i]) != word[i]) return false;
  return true;
}

// Consumes the dot word (".AND." ...) at the cursor.
bool TakeWord(xbExprState* st, const char* word) {
  // The blanks stay skipped even when the word is not there, so a caller that wants the word's own
  // position has to skip blanks before it takes the cursor.
  SkipBlanks(st);
  if (!WordAt(st, st->cur, word)) return false;
  st->cur += std::strlen(word);
  return true;
}

// The end of the name that starts at p.
const char* NameEnd(const xbExprState* st, const char* p) {
  while (p < st->end && IsNameChar(*p)) ++p;
  return p;
}

// The token at p as a cause quotes it: a name, a number, a quoted text, or the operator there.
void TokenText(const xbExprState* st, const char* p, char* out, size_t size) {
  // Works out where the token ends without moving the cursor, then cuts it to kQuoteMax and to the
  // buffer. At "<= 5" it gives "<=", at ".XOR. B" it gives ".XOR.", and at the end of the text it
  // gives an empty string.
  const char* e = p;
  if (p < st->end && IsNameChar(*p)) {
    e = NameEnd(st, p);
  } else if (p < st->end && (*p == '\'' || *p == '"')) {
    const void* close = std::memchr(p + 1, *p, static_cast<size_t>(st->end - p - 1));
    // A quoted text that is never closed runs to the end of the input; the cut below keeps the
    // quote short.
    e = close ? static_cast<const char*>(close) + 1 : st->end;
  } else if (p < st->end) {
    e = p + 1;
    if (e < st->end && InSet("=<>", *p) && InSet("=<>", *e)) ++e;
    if (*p == '.') {
      const char* q = p + 1;
      while (q < st->end && IsNameChar(*q)) ++q;
      e = q < st->end && *q == '.' ? q + 1 : q;
    }
  }
  size_t n = static_cast<size_t>(e - p);
  if (n > kQuoteMax) n = kQuoteMax;
  if (n >= size) n = size - 1;
  std::memcpy(out, p, n);
  out[n] = '\0';
}

// The operator or word that ends just before p, for "a value is missing after ...".
void TokenBefore(const xbExprState* st, const char* p, char* out, size_t size) {
  while (p > st->begin && IsBlank(p[-1])) --p;
  // Walks backwards from p. For "A .AND. " it drops the blank, then steps over the last dot, the
  // letters and the first dot, and gives ".AND.". For "A >= " it takes at most two operator
  // characters and gives ">=".
  const char* b = p;
  if (b > st->begin && b[-1] == '.') {
    --b;
    while (b > st->begin && IsNameChar(b[-1])) --b;
    if (b > st->begin && b[-1] == '.') --b;
  } else {
    while (b > st->begin && p - b < 2 && InSet("=<>#!$+-*/,(", b[-1])) --b;
  }
  size_t n = static_cast<size_t>(p - b);
  if (n >= size) n = size - 1;
  std::memcpy(out, b, n);
  out[n] = '\0';
}

// The cause for a word that dBase writes between dots, met where an operator or value belongs.
bool DotWordCause(xbExprState* st, const char* p) {
  static const char* const kWords[] = {"AND", "OR", "NOT"};
  // The whole name has to match, so ANDY is not taken for AND. True means that the failure is
  // already recorded and the caller has only to return kXbBadKeyExpression.
  const char* e = NameEnd(st, p);
  for (const char* w : kWords) {
    size_t n = std::strlen(w);
    if (static_cast<size_t>(e - p) == n && WordAt(st, p, w)) {
      xbExprFailAt(st, p, kXbBadKeyExpression, "\"%.*s\" is not an operator; dBase writes .%s.",
                   static_cast<int>(n), p, w);
      return true;
    }
  }
  return false;
}

// The failure where a value should begin at the cursor.
int32_t ValueMissing(xbExprState* st) {
  // Chooses the cause by what stands at the cursor. "A +" ends too early and is told that a value
  // is missing after "+"; "* B" is told that one is missing before "*". The particular words AND,
  // OR, NOT and "!" are tried before the general message, which would hide the better advice.
  SkipBlanks(st);
  char token[kQuoteMax + 1];
  if (st->cur >= st->end) {
    if (st->begin == st->end || Offset(st, st->cur) == 0)
      return xbExprFailAt(st, st->cur, kXbBadKeyExpression, "the expression is empty");
    TokenBefore(st, st->cur, token, sizeof token);
    return xbExprFailAt(st, st->cur, kXbBadKeyExpression, "a value is missing after \"%s\"", token);
  }
  if (IsNameStart(*st->cur) && DotWordCause(st, st->cur)) return kXbBadKeyExpression;
  if (*st->cur == '!')
    return xbExprFailAt(st, st->cur, kXbBadKeyExpression,
                        "\"!\" is not an operator; dBase writes .NOT.");
  TokenText(st, st->cur, token, sizeof token);
  return xbExprFailAt(st, st->cur, kXbBadKeyExpression, "a value is missing before \"%s\"", token);
}

// The failure for what follows a complete expression at the cursor.
int32_t LeftOver(xbExprState* st) {
  // Reads the character at the cursor without a test for the end, so callers must know that
  // something is left: ParseTerm checks the end first, and xbExprCompile calls it after xbExprPeek
  // has returned a character.
  SkipBlanks(st);
  char token[kQuoteMax + 1];
  TokenText(st, st->cur, token, sizeof token);
  const char c = *st->cur;
  if (IsNameStart(c) && DotWordCause(st, st->cur)) return kXbBadKeyExpression;
  if (c == ')') return xbExprFailAt(st, st->cur, kXbBadKeyExpression, "\")\" closes no \"(\"");
  if (c == ',')
    return xbExprFailAt(st, st->cur, kXbBadKeyExpression,
                        "\",\" stands outside the arguments of a function");
  if (c == '!')
    return xbExprFailAt(st, st->cur, kXbBadKeyExpression,
                        "\"!\" is not an operator; dBase writes .NOT. (and # or <> for !=)");
  return xbExprFailAt(st, st->cur, kXbBadKeyExpression, "an operator is missing before \"%s\"",
                      token);
}

int32_t TypeClash(xbExprState* st, const char* at, int32_t a, int32_t b) {
  // Both operands are quoted as the user wrote them, as in "NAME is text, 5 is a number". The
  // nodes must therefore exist already, with their spans set.
  char da[64], db[64];
  xbExprDescribe(st, a, da, sizeof da);
  xbExprDescribe(st, b, db, sizeof db);
  return xbExprFailAt(st, at, kXbBadKeyExpression, "%s is %s, %s is %s", da,
                      xbExprTypeWords(TypeOf(st, a)), db, xbExprTypeWords(TypeOf(st, b)));
}

// "what needs kind; X is type".
int32_t Needs(xbExprState* st, const char* at, const char* what, const char* kind, int32_t n) {
  char d[64];
  xbExprDescribe(st, n, d, sizeof d);
  return xbExprFailAt(st, at, kXbBadKeyExpression, "%s needs %s; %s is %s", what, kind, d,
                      xbExprTypeWords(TypeOf(st, n)));
}

// A node over two children, spanning from the first's text to the cursor.
int32_t Binary(xbExprState* st, const char* at, uint8_t op, uint8_t sub, char type, int32_t a,
               int32_t b, int32_t* out) {
  // The smaller start is taken because a need not stand first in the text: ParseLogic may swap its
  // operands before it calls here. It is read before the new node is made, and a and b are copies,
  // so out may point at the caller's own a.
  const uint32_t first =
      Node(st, a)->from < Node(st, b)->from ? Node(st, a)->from : Node(st, b)->from;
  int32_t rc = xbExprNewNode(st, op, type, st->begin + first, out);
  if (rc < 0) return rc;
  ExprNode* n = Node(st, *out);
  n->sub = sub;
  // The operator's own position, counted from 1, so that 0 in a zeroed node means none.
  n->at = Offset(st, at) + 1;
  n->arg[0] = a;
  n->arg[1] = b;
  return xbExprFold(st, *out);
}

// Counts nesting for as long as it is in scope; the destructor takes the level off again on every
// early return. ParseOr, ParseNot and ParseUnary each hold one where they can recurse, so
// parentheses, repeated .NOT. and repeated signs are all bounded before they exhaust the stack. A
// new recursive path in the grammar needs one too.
struct Depth {
  xbExprState* st;
  explicit Depth(xbExprState* s) : st(s) { ++st->depth; }
  ~Depth() { --st->depth; }
  bool deep() const { return st->depth > kXbExprMaxDepth; }
};

int32_t TooDeep(xbExprState* st) {
  return xbExprFailAt(st, st->cur, kXbBadKeyExpression, "the expression nests too deeply");
}

int32_t ParseOr(xbExprState* st, int32_t* out);
int32_t ParseNot(xbExprState* st, int32_t* out);

// Literals.

int32_t ParseText(xbExprState* st, int32_t* out) {
  // The literal ends at the next quote of the same kind. The other kind may stand inside, as in
  // "it's", but a doubled quote is no escape: 'a''b' ends after the a. Two quotes side by side
  // give a text of length 0.
  const char* open = st->cur;
  const void* close = std::memchr(open + 1, *open, static_cast<size_t>(st->end - open - 1));
  if (!close)
    return xbExprFailAt(st, open, kXbBadKeyExpression, "the text begun here has no closing %c",
                        *open);
  const char* stop = static_cast<const char*>(close);
  if (static_cast<size_t>(stop - open - 1) > kXbExprMaxText)
    return xbExprFailAt(st, open, kXbBadKeyExpression,
                        "the text begun here is longer than 65535 characters");
  // The cursor moves before the node is made because xbExprNewNode takes the end of the node's
  // span from it. The other literals keep the same order.
  st->cur = stop + 1;
  return xbExprConstText(st, kXbExprText, open + 1, static_cast<size_t>(stop - open - 1), open,
                         out);
}

// Reads digits with an optional point; a sign is left to ParseUnary and there is no exponent. On
// failure the cursor has not moved, and the cause points at the first digit.
int32_t ParseNumber(xbExprState* st, int32_t* out) {
  const char* from = st->cur;
  const char* p = from;
  while (p < st->end && IsDigit(*p)) ++p;
  // A point belongs to the number when a digit follows it or no dot word begins there
  // (1.AND. is 1 .AND.).
  if (p < st->end && *p == '.' && !(p + 1 < st->end && IsNameStart(p[1]))) {
    ++p;
    while (p < st->end && IsDigit(*p)) ++p;
  }
  // What touches the number must not look like more of it. "12AB" and "1.2.3" are refused and
  // quoted whole, while "1.5.AND." passes because a letter follows the second point, which makes
  // it the start of a dot word.
  if (p < st->end && (*p == '.' || IsNameStart(*p)) &&
      !(*p == '.' && p + 1 < st->end && IsNameStart(p[1]))) {
    const char* e = p;
    while (e < st->end && (IsNameChar(*e) || *e == '.')) ++e;
    return xbExprFailAt(st, from, kXbBadKeyExpression, "%.*s is not a number",
                        static_cast<int>(e - from > 24 ? 24 : e - from), from);
  }
  const double value = xbParseNumber(from, static_cast<size_t>(p - from));
  if (!std::isfinite(value))
    return xbExprFailAt(st, from, kXbBadKeyExpression, "the number written here is too large");
  st->cur = p;
  int32_t rc = xbExprNewNode(st, kExprConst, kXbExprNumber, from, out);
  if (rc < 0) return rc;
  Node(st, *out)->number = value;
  return 0;
}

// Reads a run of digits as an integer (saturated); the count of digits in *digits.
int32_t Digits(const char** p, const char* end, int* digits) {
  int32_t v = 0;
  *digits = 0;
  while (*p < end && IsDigit(**p)) {
    // Growth stops once the value has six digits, so no run of digits can overflow: "1234567"
    // gives 123456. The other digits are still consumed and counted, so the caller sees the true
    // length.
    if (v < 100000) v = v * 10 + (**p - '0');
    ++*p;
    ++*digits;
  }
  return v;
}

// {YYYY-MM-DD}, {^YYYY-MM-DD}, {MM/DD/YYYY} (a year of two digits in the 1900s) or {} for blank.
int32_t ParseDate(xbExprState* st, int32_t* out) {
  const char* open = st->cur;
  const char* close = open + 1;
  while (close < st->end && *close != '}') ++close;
  if (close >= st->end)
    return xbExprFailAt(st, open, kXbBadKeyExpression, "the \"{\" of a date is not closed");
  const char* p = open + 1;
  while (p < close && IsBlank(*p)) ++p;
  // The caret is accepted and ignored: the order of the parts is settled below by the digits and
  // separators. {^} counts as blank, just as {} does.
  if (p < close && *p == '^') ++p;
  char text[kXbDateTextMax + 1];
  bool blank = p == close;
  if (!blank) {
    int n1 = 0, n2 = 0, n3 = 0;
    int32_t a = Digits(&p, close, &n1);
    char sep = p < close ? *p++ : 0;
    int32_t b = Digits(&p, close, &n2);
    char sep2 = p < close ? *p++ : 0;
    int32_t c = Digits(&p, close, &n3);
    while (p < close && IsBlank(*p)) ++p;
    int32_t year = 0, month = 0, day = 0;
    // All three parts must be present, the two separators must be the same, and nothing but blanks
    // may follow the last part.
    bool shaped = p == close && n1 > 0 && n2 > 0 && n3 > 0 && sep == sep2;
    // Four leading digits and dashes mean year first: {2024-03-09} is 9 March 2024. Anything else
    // is read as month, day, year, so {03-09-2024} is the same day.
    if (shaped && sep == '-' && n1 == 4) {
      year = a, month = b, day = c;
    } else if (shaped && (sep == '/' || sep == '.' || sep == '-')) {
      // The count of digits decides, not the value: {3/9/99} gives 1999, while {3/9/0099} keeps
      // the year 99.
      month = a, day = b, year = n3 <= 2 ? c + 1900 : c;
    } else {
      shaped = false;
    }
    // A refused date is reported through the cause and the return code, so the global error is put
    // back to what it was before xbFormatDate ran.
    int32_t saved = xbLastError;
    int32_t rc = shaped ? xbFormatDate(text, xbDateFormat, year, month, day) : kXbInvalidDate;
    xbLastError = saved;
    if (rc != 0)
      return xbExprFailAt(st, open, kXbBadKeyExpression, "%.*s is not a date (write {YYYY-MM-DD})",
                          static_cast<int>(close - open + 1 > 24 ? 24 : close - open + 1), open);
  }
  st->cur = close + 1;
  // The constant is held as text in the layout of xbDateFormat at the time of compiling. A blank
  // date takes that format's template, so that it has the same layout as a filled one.
  const char* value = blank ? xbDateTemplate(xbDateFormat) : text;
  if (!value) value = "";
  return xbExprConstText(st, kXbExprDate, value, std::strlen(value), open, out);
}

// .T. .F. .Y. .N.
bool ParseTruth(xbExprState* st, int32_t* out, int32_t* rc) {
  // The result says whether one of the words stood here; whether its node could be made is in *rc.
  // .Y. and .N. are stored as T and F, so later steps meet just two values.
  static const struct {
    const char* word;
    const char* value;
  } kTruths[] = {{".T.", "T"}, {".F.", "F"}, {".Y.", "T"}, {".N.", "F"}};
  for (const auto& t : kTruths) {
    if (!WordAt(st, st->cur, t.word)) continue;
    const char* from = st->cur;
    // Each word in the table is three characters long; a longer one would need its own length
    // here.
    st->cur += 3;
    *rc = xbExprConstText(st, kXbExprLogical, t.value, 1, from, out);
    return true;
  }
  return false;
}

// Names.

int32_t ParseCall(xbExprState* st, const char* name, const char* name_end, int32_t* out) {
  // Functions are looked up in upper case with the "(" as part of the name, so abs(X) is sought as
  // "ABS(" with length 4.
  size_t n = static_cast<size_t>(name_end - name);
  if (n > kMaxNameLength)
    return xbExprFailAt(st, name, kXbBadKeyExpression, "unknown function %.*s(",
                        static_cast<int>(kQuoteMax), name);
  char upper[kMaxNameLength + 2];
  for (size_t i = 0; i < n; ++i) upper[i] = Upper(name[i]);
  upper[n] = '(';
  upper[n + 1] = '\0';
  uint16_t name_length = 0;
  // A registered function is tried before the built-in ones and so replaces a built-in one of the
  // same name. It counts only if it matches the whole name, including the "(".
  xbExprHandler fn = xbExprLookupRegistered(upper, n + 1, &name_length);
  if (!fn || name_length != n + 1) fn = xbExprBuiltin(upper, n + 1);
  if (!fn) {
    // This lookup serves the message alone: it tells a function that is known but has no handler
    // from a name that is not known at all.
    if (xbExprFindFunction(upper, n + 1))
      return xbExprFailAt(st, name, kXbBadKeyExpression, "function %s is not registered", upper);
    return xbExprFailAt(st, name, kXbBadKeyExpression, "unknown function %s", upper);
  }
  // The cursor is after the "(".
  st->result = -1;
  // The handler reads its own arguments and the ")", since nothing here consumes them, and leaves
  // its node's index in st->result. A nested call resets st->result, so a handler must store its
  // own result after its arguments are parsed.
  int32_t rc = fn(st);
  if (rc < 0) return rc;
  if (st->result < 0 || static_cast<uint32_t>(st->result) >= st->code->count)
    return xbExprFailAt(st, name, kXbBadKeyExpression, "%s gave no value", upper);
  *out = st->result;
  ExprNode* node = Node(st, *out);
  // The handler may have made its node from an argument's position on. Moving the start back to
  // the name lets a later cause quote the call from its beginning.
  if (node->from > Offset(st, name)) node->from = Offset(st, name);
  return 0;
}

int32_t ParseField(xbExprState* st, const char* name, const char* name_end, int32_t* out) {
  size_t n = static_cast<size_t>(name_end - name);
  int16_t field = -1;
  if (st->dbf && n <= kMaxFieldTerm) {
    // A name that is no field is reported by this parser, so whatever the search leaves in
    // xbLastError is undone.
    int32_t saved = xbLastError;
    if (xbExprFindField(st->handle, name, n, &field) != 0) field = -1;
    xbLastError = saved;
    // AND, OR and NOT reach only a field of that very name, never one they begin (NOTES).
    if (field >= 0 && field < static_cast<int16_t>(st->dbf->field_count) &&
        std::strlen(st->dbf->fields[field].name) != n && DotWordCause(st, name))
      return kXbBadKeyExpression;
  }
  if (field < 0 || !st->dbf || field >= static_cast<int16_t>(st->dbf->field_count)) {
    // Tried first so that a stray AND or OR gets advice about the dots instead of being called an
    // unknown field.
    if (DotWordCause(st, name)) return kXbBadKeyExpression;
    return xbExprFailAt(st, name, kXbBadKeyExpression, "unknown field %.*s",
                        static_cast<int>(n > kQuoteMax ? kQuoteMax : n), name);
  }
  const DbfField& f = st->dbf->fields[field];
  char type = f.type;
  uint8_t op = kExprField;
  switch (type) {
    case kXbExprText:
    case kXbExprNumber:
    case kXbExprFloat:
    case kXbExprDate:
    case kXbExprLogical:
      break;
    case kXbExprMemo:
      // With a memo file at hand the field is read as text and can be joined and compared like any
      // other. Without one it stays a memo, and ParseRelation refuses it with a cause of its own.
      if (st->code->memo != kXbNoHandle) {
        op = kExprMemoText;
        type = kXbExprText;
      }
      break;
    default:
      return xbExprFailAt(st, name, kXbBadKeyExpression,
                          "%.*s is a field of type %c, which expressions do not read",
                          static_cast<int>(n), name, f.type);
  }
  int32_t rc = xbExprNewNode(st, op, type, name, out);
  if (rc < 0) return rc;
  ExprNode* node = Node(st, *out);
  node->offset = f.offset;
  node->width = f.length;
  // Keeps the type found in the data file, which differs from the node's type when a memo is read
  // as text.
  node->field_type = f.type;
  return 0;
}

int32_t ParseName(xbExprState* st, int32_t* out) {
  const char* name = st->cur;
  const char* name_end = NameEnd(st, name);
  // Blanks may stand between a name and its "(" or "->", so the cursor looks ahead past them; when
  // the name proves to be a field it is set back to the name's end.
  st->cur = name_end;
  SkipBlanks(st);
  // An alias before the name ("CUST->NAME") says which file; there is only this one.
  while (st->end - st->cur >= 2 && st->cur[0] == '-' && st->cur[1] == '>') {
    // The alias is dropped without being compared with anything, and the loop takes several:
    // A->B->C reads the field C. Testing for "->" here also keeps the "-" from being taken as a
    // minus by ParseSum.
    st->cur += 2;
    SkipBlanks(st);
    if (st->cur >= st->end || !IsNameStart(*st->cur)) return ValueMissing(st);
    name = st->cur;
    name_end = NameEnd(st, name);
    st->cur = name_end;
    SkipBlanks(st);
  }
  if (st->cur < st->end && *st->cur == '(') {
    ++st->cur;
    return ParseCall(st, name, name_end, out);
  }
  st->cur = name_end;
  return ParseField(st, name, name_end, out);
}

int32_t ParseTerm(xbExprState* st, int32_t* out) {
  SkipBlanks(st);
  if (st->cur >= st->end) return ValueMissing(st);
  const char c = *st->cur;
  if (c == '(') {
    // Parentheses make no node of their own; the inner expression's node is handed on. The opening
    // position is kept because a missing ")" is best shown where the "(" stands, not at the end of
    // the text.
    const char* open = st->cur++;
    int32_t rc = ParseOr(st, out);
    if (rc < 0) return rc;
    SkipBlanks(st);
    if (st->cur >= st->end)
      return xbExprFailAt(st, open, kXbBadKeyExpression, "the \"(\" here is not closed");
    if (*st->cur != ')') return LeftOver(st);
    ++st->cur;
    return 0;
  }
  if (c == '\'' || c == '"') return ParseText(st, out);
  // This test has to come before the one for a lone dot below, or .5 would be taken for a misspelt
  // dot word.
  if (IsDigit(c) || (c == '.' && st->cur + 1 < st->end && IsDigit(st->cur[1])))
    return ParseNumber(st, out);
  if (c == '{') return ParseDate(st, out);
  if (c == '.') {
    int32_t rc = 0;
    if (ParseTruth(st, out, &rc)) return rc;
    // Lets .NOT. stand where an operand is expected. It then takes a whole relation: in X = .NOT.
    // Y = Z, the part Y = Z is compared first, then negated, and the outcome is compared with X.
    if (WordAt(st, st->cur, ".NOT.")) return ParseNot(st, out);
    if (WordAt(st, st->cur, ".AND.") || WordAt(st, st->cur, ".OR.")) return ValueMissing(st);
    char token[kQuoteMax + 1];
    TokenText(st, st->cur, token, sizeof token);
    return xbExprFailAt(st, st->cur, kXbBadKeyExpression,
                        "\"%s\" is not understood; dBase writes .AND., .OR., .NOT., .T. and .F.",
                        token);
  }
  if (IsNameStart(c)) return ParseName(st, out);
  return ValueMissing(st);
}

// Levels.

int32_t ParseUnary(xbExprState* st, int32_t* out) {
  SkipBlanks(st);
  if (st->cur < st->end && (*st->cur == '+' || *st->cur == '-')) {
    // Taken only when a sign is present, so a plain term adds no depth.
    Depth depth(st);
    if (depth.deep()) return TooDeep(st);
    const char* sign = st->cur++;
    int32_t v = -1;
    int32_t rc = ParseUnary(st, &v);
    if (rc < 0) return rc;
    // A plus makes no node and does not check the type, so it may stand before a text as well as a
    // number.
    if (*sign == '+') {
      *out = v;
      return 0;
    }
    if (!IsNumeric(TypeOf(st, v))) return Needs(st, sign, "\"-\"", "a number", v);
    rc = xbExprNewNode(st, kExprNegate, TypeOf(st, v), sign, out);
    if (rc < 0) return rc;
    Node(st, *out)->arg[0] = v;
    return xbExprFold(st, *out);
  }
  return ParseTerm(st, out);
}

int32_t ParseProduct(xbExprState* st, int32_t* out) {
  int32_t acc = -1;
  int32_t rc = ParseUnary(st, &acc);
  // xbExprPeek skips blanks and reports the end as 0, so it must run before the cursor is read.
  // Folding the result back into acc makes the level group from the left: 8/4/2 is (8/4)/2, which
  // is 1.
  while (rc >= 0 && xbExprPeek(st) != 0 && (*st->cur == '*' || *st->cur == '/')) {
    const char* op = st->cur++;
    const char* what = *op == '*' ? "\"*\"" : "\"/\"";
    if (!IsNumeric(TypeOf(st, acc))) return Needs(st, op, what, "numbers", acc);
    int32_t v = -1;
    if ((rc = ParseUnary(st, &v)) < 0) break;
    if (!IsNumeric(TypeOf(st, v))) return Needs(st, op, what, "numbers", v);
    // The result takes the left operand's type, number or float.
    rc = Binary(st, op, kExprArith, static_cast<uint8_t>(*op), TypeOf(st, acc), acc, v, &acc);
  }
  *out = acc;
  return rc;
}

// Terms joined by + and -: texts concatenate, numbers add. A date followed by + or - counts as its
// day number; a date after "-" in such a sum subtracts its day number (the days between two
// dates). A date, logical or memo after + or - in any other sum adds nothing.
int32_t ParseSum(xbExprState* st, int32_t* out) {
  int32_t acc = -1;
  int32_t rc = ParseProduct(st, &acc);
  bool from_date = false;
  while (rc >= 0 && xbExprPeek(st) != 0 && (*st->cur == '+' || *st->cur == '-')) {
    const char* op = st->cur++;
    // The date is converted only once a + or - follows, so a date standing alone keeps its type.
    // In {2024-03-10} - {2024-03-01} the left side becomes a day number here, the right side
    // reaches kExprSubtractDay below, and the result is the number 9.
    if (TypeOf(st, acc) == kXbExprDate) {
      int32_t days = -1;
      rc = xbExprNewNode(st, kExprDayNumber, kXbExprNumber, st->begin + Node(st, acc)->from, &days);
      if (rc < 0) break;
      Node(st, days)->arg[0] = acc;
      if ((rc = xbExprFold(st, days)) < 0) break;
      acc = days;
      // Once converted, acc looks like any other number, so this flag is what still tells date
      // arithmetic from a plain sum. It stays set for the rest of the sum.
      from_date = true;
    }
    int32_t v = -1;
    if ((rc = ParseProduct(st, &v)) < 0) break;
    const char at = TypeOf(st, acc), vt = TypeOf(st, v);
    if (vt == kXbExprText) {
      if (at != kXbExprText) return TypeClash(st, op, acc, v);
      // Both signs join texts, but "-" uses a separate operation, kExprConcatTrim.
      rc = Binary(st, op, *op == '+' ? kExprConcat : kExprConcatTrim, 0, kXbExprText, acc, v, &acc);
    } else if (IsNumeric(vt)) {
      if (!IsNumeric(at)) return TypeClash(st, op, acc, v);
      rc = Binary(st, op, kExprArith, static_cast<uint8_t>(*op), at, acc, v, &acc);
    } else if (vt == kXbExprDate && from_date && *op == '-') {
      rc = Binary(st, op, kExprSubtractDay, 0, at, acc, v, &acc);
    } else {
      rc = Binary(st, op, kExprDrop, 0, at, acc, v, &acc);
    }
  }
  *out = acc;
  return rc;
}

// The relational operator at the cursor: its relation (or '$' as 0xFF) and length, or length 0.
size_t RelationAt(xbExprState* st, uint8_t* rel) {
  // Does not move the cursor, so ParseRelation can also use it just to ask whether a second
  // comparison follows.
  if (xbExprPeek(st) == 0) return 0;
  static const struct {
    const char* text;
    uint8_t rel;
  } kOps[] = {
      {"==", kRelExact},   {"<>", kRelNotEqual},  {"!=", kRelNotEqual},  {"<=", kRelLessEq},
      {"=<", kRelLessEq},  {">=", kRelGreaterEq}, {"=>", kRelGreaterEq}, {"=", kRelEqual},
      {"#", kRelNotEqual}, {"<", kRelLess},       {">", kRelGreater},    {"$", 0xFF},
  };
  // The first match wins, so the table must list two-character operators before those of one: with
  // "<" ahead of "<=", the text A <= B would leave "=" where a value should begin.
  for (const auto& op : kOps) {
    size_t n = std::strlen(op.text);
    if (static_cast<size_t>(st->end - st->cur) >= n && std::memcmp(st->cur, op.text, n) == 0) {
      *rel = op.rel;
      return n;
    }
  }
  return 0;
}

bool Comparable(char a, char b) {
  // The two numeric types mix freely; otherwise both sides must have the same type. Two memos do
  // not compare, as memo is not among the types listed.
  if (IsNumeric(a)) return IsNumeric(b);
  return a == b && (a == kXbExprText || a == kXbExprDate || a == kXbExprLogical);
}

// The commonest conditions, a field compared with a constant, become one comparison of the
// record's bytes (a text field for equality) or of its number with the constant's.
int32_t Specialise(xbExprState* st, int32_t node) {
  ExprNode* n = Node(st, node);
  // Binary passes the new node through xbExprFold, so it need not be a relation any more.
  // Returning 0 here or below leaves a node that still works in its general form.
  if (n->op != kExprRelation) return 0;
  uint8_t rel = n->sub;
  int32_t field = n->arg[0], value = n->arg[1];
  const bool numeric = IsNumeric(Node(st, field)->type);
  if (numeric && Node(st, field)->op == kExprConst && Node(st, value)->op == kExprField) {
    // 1000 < AMOUNT is AMOUNT > 1000: numbers order the same both ways round.
    static const uint8_t kFlipped[] = {kRelEqual, kRelExact,     kRelNotEqual, kRelGreater,
                                       kRelLess,  kRelGreaterEq, kRelLessEq};
    // The table is indexed by the relation's own value, so its order must follow the kRel
    // constants. For 1000 < AMOUNT, kRelLess becomes kRelGreater and the field moves to the left.
    rel = kFlipped[rel];
    std::swap(field, value);
  }
  const ExprNode* f = Node(st, field);
  const ExprNode* v = Node(st, value);
  if (f->op != kExprField || v->op != kExprConst) return 0;
  if (numeric) {
    int32_t rc = xbExprPrepareFieldOrder(n);
    if (rc < 0) return xbExprFailAt(st, nullptr, rc, "out of memory");
    n = Node(st, node);
    n->number = Node(st, value)->number;
  } else if (f->field_type == kXbExprText &&
             (rel == kRelEqual || rel == kRelExact || rel == kRelNotEqual)) {
    // Trailing blanks of the constant are left out of the stored copy, so 'CA  ' is kept as CA
    // with length 2, and a text of blanks as length 0. The constant's own node is unchanged.
    uint32_t length = v->length;
    while (length > 0 && v->buf[length - 1] == ' ') --length;
    int32_t rc = xbExprReserve(n, length + 1);
    if (rc < 0) return xbExprFailAt(st, nullptr, rc, "out of memory");
    v = Node(st, value);
    if (length) std::memcpy(n->buf, v->buf, length);
    n->buf[length] = '\0';
    n->length = length;
  } else {
    return 0;
  }
  f = Node(st, field);
  // The field's place in the record is copied into this node, so the comparison does not have to
  // visit its children. The operation is switched last, when all it depends on is in place.
  n->offset = f->offset;
  n->width = f->width;
  n->field_type = f->field_type;
  n->sub = rel;
  n->op = numeric ? kExprFieldOrder : kExprFieldIs;
  return 0;
}

int32_t ParseRelation(xbExprState* st, int32_t* out) {
  int32_t a = -1;
  int32_t rc = ParseSum(st, &a);
  // With no operator the sum is passed on as it is, whatever its type. That is how an expression
  // that is simply a text or a number gets through the logical levels.
  if (rc < 0) return rc;
  uint8_t rel = 0;
  size_t n = RelationAt(st, &rel);
  if (n == 0) {
    *out = a;
    return 0;
  }
  const char* op = st->cur;
  st->cur += n;
  int32_t b = -1;
  if ((rc = ParseSum(st, &b)) < 0) return rc;
  const char at = TypeOf(st, a), bt = TypeOf(st, b);
  if (rel == 0xFF) {
    if (at != kXbExprText) return Needs(st, op, "\"$\"", "texts", a);
    if (bt != kXbExprText) return Needs(st, op, "\"$\"", "texts", b);
    rc = Binary(st, op, kExprContains, 0, kXbExprLogical, a, b, out);
  } else {
    if (!Comparable(at, bt)) {
      // Checked before the general clash, which would say that two memos differ in type when the
      // real obstacle is that their text cannot be read.
      if (at == kXbExprMemo || bt == kXbExprMemo) {
        char d[64];
        xbExprDescribe(st, at == kXbExprMemo ? a : b, d, sizeof d);
        return xbExprFailAt(st, op, kXbBadKeyExpression,
                            "%s is a memo, whose text is not at hand here", d);
      }
      return TypeClash(st, op, a, b);
    }
    if (at == kXbExprLogical && rel != kRelEqual && rel != kRelExact && rel != kRelNotEqual)
      return xbExprFailAt(st, op, kXbBadKeyExpression,
                          "logical values are equal or not; \"%.*s\" does not order them",
                          static_cast<int>(n), op);
    rc = Binary(st, op, kExprRelation, rel, kXbExprLogical, a, b, out);
    if (rc >= 0) rc = Specialise(st, *out);
  }
  // Refuses A < B < C here with advice; otherwise the second "<" would be reported as something
  // left over after a complete expression.
  if (rc >= 0 && RelationAt(st, &rel) != 0)
    return xbExprFailAt(st, st->cur, kXbBadKeyExpression,
                        "one comparison at a time: join comparisons with .AND. or .OR.");
  return rc;
}

int32_t ParseNot(xbExprState* st, int32_t* out) {
  SkipBlanks(st);
  const char* word = st->cur;
  // .NOT. binds more loosely than a comparison, so .NOT. A = B negates the whole of A = B. The
  // word's position is taken after the blanks are skipped, so that a cause points at the word
  // itself.
  if (!TakeWord(st, ".NOT.")) return ParseRelation(st, out);
  Depth depth(st);
  if (depth.deep()) return TooDeep(st);
  int32_t v = -1;
  int32_t rc = ParseNot(st, &v);
  if (rc < 0) return rc;
  if (TypeOf(st, v) != kXbExprLogical) return Needs(st, word, ".NOT.", "a logical value", v);
  if ((rc = xbExprNewNode(st, kExprNot, kXbExprLogical, word, out)) < 0) return rc;
  Node(st, *out)->arg[0] = v;
  return xbExprFold(st, *out);
}

// One of .AND. (below .OR.) and .OR.: logical values joined left to right.
int32_t ParseLogic(xbExprState* st, int32_t* out, const char* word, uint8_t op,
                   int32_t (*operand)(xbExprState*, int32_t*)) {
  int32_t acc = -1;
  int32_t rc = operand(st, &acc);
  // The type is checked only once the word has been found. A single operand of any type goes
  // through unchanged, and A .AND. B .AND. C groups as (A .AND. B) .AND. C.
  while (rc >= 0) {
    SkipBlanks(st);
    const char* at = st->cur;
    if (!TakeWord(st, word)) break;
    if (TypeOf(st, acc) != kXbExprLogical) return Needs(st, at, word, "logical values", acc);
    int32_t v = -1;
    if ((rc = operand(st, &v)) < 0) break;
    if (TypeOf(st, v) != kXbExprLogical) return Needs(st, at, word, "logical values", v);
    // Of two comparisons that cannot fail, the cheaper one is tried first: a text field's bytes
    // before a number read out of its digits. Nothing else is reordered, so that a term that
    // guards another (QTY <> 0 .AND. AMOUNT / QTY > 9) keeps its place.
    if (Node(st, acc)->op == kExprFieldOrder && Node(st, v)->op == kExprFieldIs) std::swap(acc, v);
    rc = Binary(st, at, op, 0, kXbExprLogical, acc, v, &acc);
  }
  *out = acc;
  return rc;
}

int32_t ParseAnd(xbExprState* st, int32_t* out) {
  return ParseLogic(st, out, ".AND.", kExprAnd, ParseNot);
}

int32_t ParseOr(xbExprState* st, int32_t* out) {
  // Each parenthesis enters here again, as does each argument that a function reads with
  // xbExprParseExpression, so this one guard bounds both.
  Depth depth(st);
  if (depth.deep()) return TooDeep(st);
  return ParseLogic(st, out, ".OR.", kExprOr, ParseAnd);
}

int32_t Grow(ExprCode* code) {
  if (code->count < code->capacity) return 0;
  // Doubles from 16 to 32, 64 and so on, so long expressions cause few moves. Pointers to nodes
  // taken before this call are stale after it.
  uint32_t capacity = code->capacity ? code->capacity * 2 : 16;
  void* p = code->nodes;
  int32_t rc =
      p ? xbRealloc(&p, capacity * sizeof(ExprNode)) : xbAlloc(&p, capacity * sizeof(ExprNode));
  if (rc < 0 || !p) return kXbMemoryAllocationError;
  code->nodes = static_cast<ExprNode*>(p);
  code->capacity = capacity;
  return 0;
}

}  // namespace

// Compile-time helpers.

char xbExprPeek(xbExprState* st) {
  SkipBlanks(st);
  return st->cur < st->end ? *st->cur : 0;
}

int32_t xbExprExpect(xbExprState* st, char ch) {
  // Leaves the cursor in place when the character is not there, so the cause points at what stands
  // instead. Unlike TakeWord, a miss is a failure and is recorded as one.
  if (xbExprPeek(st) == ch) {
    ++st->cur;
    return 0;
  }
  if (st->cur >= st->end) {
    if (ch == ')')
      return xbExprFailAt(st, st->cur, kXbBadKeyExpression, "a \")\" is missing at the end");
    return xbExprFailAt(st, st->cur, kXbBadKeyExpression, "\"%c\" is missing at the end", ch);
  }
  char token[kQuoteMax + 1];
  TokenText(st, st->cur, token, sizeof token);
  if (IsNameStart(*st->cur) && DotWordCause(st, st->cur)) return kXbBadKeyExpression;
  return xbExprFailAt(st, st->cur, kXbBadKeyExpression, "\"%c\" is expected where \"%s\" stands",
                      ch, token);
}

int32_t xbExprNewNode(xbExprState* st, uint8_t op, char type, const char* from, int32_t* node) {
  // The span runs from the given start to the cursor, so the token must be consumed first. The
  // count is raised only after the node is cleared, so xbExprFree finds a null buffer in any node
  // that was never given one.
  int32_t rc = Grow(st->code);
  if (rc < 0) return xbExprFailAt(st, nullptr, rc, "out of memory");
  ExprNode* n = &st->code->nodes[st->code->count];
  std::memset(n, 0, sizeof *n);
  n->op = op;
  n->type = type;
  n->arg[0] = n->arg[1] = n->arg[2] = -1;
  n->from = Offset(st, from);
  n->to = Offset(st, st->cur);
  *node = static_cast<int32_t>(st->code->count++);
  return 0;
}

int32_t xbExprConstText(xbExprState* st, char type, const char* text, size_t length,
                        const char* from, int32_t* node) {
  int32_t rc = xbExprNewNode(st, kExprConst, type, from, node);
  if (rc < 0) return rc;
  ExprNode* n = Node(st, *node);
  // If this fails the node is already counted, and xbExprFree releases it with the rest of the
  // code.
  if ((rc = xbExprReserve(n, length + 1)) < 0)
    return xbExprFailAt(st, nullptr, rc, "out of memory");
  if (length) std::memcpy(n->buf, text, length);
  n->buf[length] = '\0';
  n->length = static_cast<uint32_t>(length);
  return 0;
}

void xbExprCleanCause() {
  // The cause quotes the text, which may hold control characters: none reaches a terminal.
  for (char* c = xbExprFailure.cause; *c; ++c)
    if (static_cast<unsigned char>(*c) < ' ' || *c == 0x7F) *c = '?';
}

int32_t xbExprFailWith(int32_t code, uint32_t position, const char* format, va_list args) {
  xbExprFailure.code = code;
  xbExprFailure.position = position;
  // The cause is cut to its buffer, and a newer failure replaces an older one. xbLastError is not
  // touched here; the entry points set it.
  std::vsnprintf(xbExprFailure.cause, sizeof xbExprFailure.cause, format, args);
  xbExprCleanCause();
  return code;
}

int32_t xbExprFailAt(xbExprState* st, const char* p, int32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // A null p gives position 0, meaning no place in the text, and st is then not read. The code is
  // handed back so that callers can record a failure and return in one statement.
  xbExprFailWith(code, p ? Offset(st, p) + 1 : 0, format, args);
  va_end(args);
  return code;
}

void xbExprDescribe(const xbExprState* st, int32_t node, char* out, size_t size) {
  const ExprNode& n = st->code->nodes[node];
  const char* from = st->begin + n.from;
  const char* to = st->begin + n.to;
  while (to > from && IsBlank(to[-1])) --to;
  size_t length = static_cast<size_t>(to - from);
  // An operand that is empty, longer than 24 characters or holds a control character is named by
  // its position instead, so that the message stays readable.
  bool plain = length > 0 && length <= kQuoteMax;
  for (const char* p = from; plain && p < to; ++p)
    if (static_cast<unsigned char>(*p) < ' ') plain = false;
  if (plain)
    std::snprintf(out, size, "%.*s", static_cast<int>(length), from);
  else
    std::snprintf(out, size, "the value at character %u", n.from + 1);
}

const char* xbExprTypeWords(char type) {
  // The words carry their own article, because the callers build sentences of the form "X is a
  // number".
  switch (type) {
    case kXbExprText:
      return "text";
    case kXbExprNumber:
    case kXbExprFloat:
      return "a number";
    case kXbExprDate:
      return "a date";
    case kXbExprLogical:
      return "a logical value";
    case kXbExprMemo:
      return "a memo";
    default:
      return "of no type";
  }
}

int32_t xbExprParseExpression(xbExprState* st, int32_t* node) {
  // Lets a function's handler read one argument. It stops at the first thing that cannot continue
  // the expression, such as a "," or ")", which the handler must then consume.
  return ParseOr(st, node);
}

// Compiling and evaluating.

void xbExprFree(ExprCode* code) {
  // Also takes code that is only partly built, as xbExprCompile hands over after a failure. The
  // nodes' buffers go before the array that holds the pointers to them.
  if (!code) return;
  for (uint32_t i = 0; i < code->count; ++i)
    if (code->nodes[i].buf) xbFree(code->nodes[i].buf);
  if (code->nodes) xbFree(code->nodes);
  if (code->source) xbFree(code->source);
  xbFree(code);
}

int32_t xbExprCompile(int32_t dbf_handle, const char* text, size_t length, int32_t memo_handle,
                      ExprCode** out) {
  if (!out) return xbFail(kXbNullParameter);
  *out = nullptr;
  // Cleared before anything can fail, so that a zero code further down means that this compilation
  // recorded no cause.
  xbExprFailure.code = 0;
  xbExprFailure.position = 0;
  xbExprFailure.cause[0] = '\0';
  if (!text) return xbExprFailure.code = xbFail(kXbNullParameter);
  const DbfControl* d = nullptr;
  if (dbf_handle != kXbNoHandle) {
    d = static_cast<const DbfControl*>(xbHandleBlock(dbf_handle, kXbKindDbf));
    if (!d) {
      std::snprintf(xbExprFailure.cause, sizeof xbExprFailure.cause, "the data file is not open");
      return xbExprFailure.code = xbFail(kXbInvalidHandleNumber);
    }
  }
  // Spans and source_length are 32-bit values, so the length is held well inside that range, which
  // also leaves room for the added 1 below.
  if (length > UINT32_MAX / 2) length = UINT32_MAX / 2;
  ExprCode* code = nullptr;
  void* p = nullptr;
  int32_t rc = xbAlloc(&p, sizeof(ExprCode));
  if (rc < 0 || !p) return xbExprFailure.code = xbFail(kXbMemoryAllocationError);
  code = static_cast<ExprCode*>(p);
  code->root = -1;
  code->memo = memo_handle;
  code->record_length = d ? d->record_length : 0;
  p = nullptr;
  // The code keeps its own copy of the text, because the nodes' spans are offsets into it. The
  // caller's text is not needed after this call.
  rc = xbAlloc(&p, length + 1);
  if (rc < 0 || !p) {
    xbExprFree(code);
    return xbExprFailure.code = xbFail(kXbMemoryAllocationError);
  }
  code->source = static_cast<char*>(p);
  if (length) std::memcpy(code->source, text, length);
  code->source_length = static_cast<uint32_t>(length);

  xbExprState st = {code->source, code->source + length, code->source, dbf_handle, d, code, -1, 0};
  rc = ParseOr(&st, &code->root);
  // ParseOr stops without complaint at whatever it cannot use. In NAME CITY it returns the field
  // NAME, and the rest is refused here as a missing operator before "CITY".
  if (rc >= 0 && xbExprPeek(&st) != 0) rc = LeftOver(&st);
  if (rc < 0) {
    xbExprFree(code);
    // Covers a function that failed without recording a cause. The position must be null, because
    // the source that st points into has just been freed.
    if (xbExprFailure.code == 0) xbExprFailAt(&st, nullptr, rc, "the expression is not valid");
    xbExprFailure.code = rc;
    return xbLastError = rc;
  }
  *out = code;
  return xbLastError = 0;
}

char xbExprCodeType(const ExprCode* code) {
  return code && code->root >= 0 ? code->nodes[code->root].type : 0;
}

namespace {

// One evaluation of a text: the current record of the data file and the text's compiled form
// (freed by the caller only when *owned is set).
struct OneEvaluation {
  const uint8_t* record = nullptr;
  uint32_t recno = 0;
  ExprCode* code = nullptr;
  bool owned = false;
  OneEvaluation() = default;
  // The destructor may free the code, so a copy would free it a second time.
  OneEvaluation(const OneEvaluation&) = delete;
  OneEvaluation& operator=(const OneEvaluation&) = delete;
  ~OneEvaluation() {
    if (owned) xbExprFree(code);
  }
  int32_t Prepare(int32_t dbf_handle, const char* text) {
    if (dbf_handle != kXbNoHandle) {
      const DbfControl* d = static_cast<const DbfControl*>(xbHandleBlock(dbf_handle, kXbKindDbf));
      if (!d) return xbFail(kXbInvalidHandleNumber);
      // Points at the record held by the data file's control block and copies nothing. With no
      // data file the record stays null and the number 0.
      record = d->record;
      recno = d->current;
    }
    // Whether the code belongs to this object is decided by the call, which sets owned; the
    // destructor frees nothing unless it is set.
    return xbExprCompileCached(dbf_handle, text, std::strlen(text), &code, &owned);
  }
};

}  // namespace

int32_t xbEvaluate(int32_t dbf_handle, int32_t mode, const char* text) {
  // The previous result goes first, before any check, so it is lost even when this call fails.
  xbExprValueFree(&xbExprResult);
  if (!text) return xbFail(kXbNullParameter);
  OneEvaluation e;
  int32_t rc = e.Prepare(dbf_handle, text);
  if (rc >= 0) rc = xbExprRun(e.code, mode, e.record, e.recno, &xbExprResult);
  // A positive return is turned into 0, so callers see either a negative error or success.
  return xbLastError = rc < 0 ? rc : 0;
}

int32_t xbEvaluateKey(int32_t dbf_handle, int32_t mode, char* text, ExprValue* result) {
  if (!text || !result) return xbFail(kXbNullParameter);
  // Rewrites the caller's text in place, which fits because the stored form is never longer: name
  // + 'a b' becomes NAME+'a b', with the quoted part unchanged. The caller must therefore pass
  // text that may be modified.
  xbExprNormalise(text, std::strlen(text), [](int c) { return static_cast<int>(Upper(char(c))); });
  int32_t rc = xbEvaluate(dbf_handle, mode, text);
  if (rc < 0) return rc;
  // xbEvaluate leaves its value in the shared xbExprResult; it is passed on to the caller's result
  // here, before another evaluation can free it.
  xbExprTakeResult(result);
  return xbLastError = 0;
}

int32_t xbEvaluateCondition(int32_t dbf_handle, int32_t mode, const char* text, int32_t* truth) {
  (void)mode;  // a truth has no length
  if (!text || !truth) return xbFail(kXbNullParameter);
  OneEvaluation e;
  int32_t t = 0;
  int32_t rc = e.Prepare(dbf_handle, text);
  if (rc >= 0) rc = xbExprTest(e.code, e.record, e.recno, &t);
  // On failure *truth keeps the caller's value, so the return code has to be checked before it is
  // used.
  if (rc < 0) return xbLastError = rc;
  *truth = t;
  return xbLastError = 0;
}
