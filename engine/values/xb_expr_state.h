// The expression compiler's and evaluator's inner interface: the compiled tree, the state of one
// compile, and the procedures that the parser, the function handlers and the evaluator share. Not
// for use outside engine/values/xb_expr_*.cc, but for the tests of the evaluator and for db3, which
// walks a compiled tree to compute its numbers exactly.
//
// A compiled expression is an array of nodes; each node is one operation with its children
// (indices into the array), its value type (settled while compiling) and a scratch buffer that its
// text results are written to. Evaluation walks the tree and hands values up as views: a text is a
// pointer and a length into the record, a constant or a node's buffer, valid until the next
// evaluation. The text being compiled is a bounded range [begin, end): every read checks the
// cursor against end, so a text cut short or full of noise is refused and never read beyond.
//
// Threads: as the engine's operations, one thread at a time.
#ifndef XB_VALUES_XB_EXPR_STATE_H_
#define XB_VALUES_XB_EXPR_STATE_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "engine/values/xb_expr.h"

struct DbfControl;

// Limits that keep a hostile text from exhausting the stack or the 16-bit lengths.
constexpr int kXbExprMaxDepth = 64;          // nested groups, calls and operators
constexpr size_t kXbExprMaxText = 0xFFFF;    // characters in a text value
constexpr int32_t kXbExprMaxStrWidth = 255;  // width argument of STR

// Operations of the tree.
enum ExprOp : uint8_t {
  kExprConst,        // the node's own value: text or date in buf, number, logical byte in buf
  kExprField,        // a field of the record
  kExprMemoText,     // a memo field's text, read through the memo file
  kExprNegate,       // - a (numbers)
  kExprArith,        // a OP b on numbers, OP in sub: '+', '-', '*', '/'
  kExprConcat,       // a + b on texts
  kExprConcatTrim,   // a - b on texts: a without its trailing blanks, b, then those blanks
  kExprDayNumber,    // the day number of date a (0 for a blank date)
  kExprSubtractDay,  // a - the day number of date b
  kExprDrop,         // a, once b is evaluated (a date, logical or memo after + or -)
  kExprRelation,     // a REL b, REL in sub (ExprRelation)
  kExprContains,     // a $ b: text a occurs in text b
  kExprAnd,          // a .AND. b, b evaluated only when a is true
  kExprOr,           // a .OR. b, b evaluated only when a is false
  kExprNot,          // .NOT. a
  kExprIif,          // IIF(a, b, c): b or c by the truth of a
  kExprCall,         // a function of the table, ExprFunction in sub, arguments a, b, c
  kExprFieldIs,      // a text field = (== <> # !=) a constant: REL in sub, the constant's text
                     // without its trailing blanks in buf, the field in offset and width
  kExprFieldOrder,   // a numeric field REL a constant number: REL in sub, the constant in number
};

// Relations (kExprRelation's sub).
enum ExprRelation : uint8_t {
  kRelEqual,      // =   texts over the right side's length
  kRelExact,      // ==  texts whole
  kRelNotEqual,   // <> # !=
  kRelLess,       // <
  kRelGreater,    // >
  kRelLessEq,     // <= =<
  kRelGreaterEq,  // >= =>
};

// The functions of the table (kExprCall's sub).
enum ExprFunction : uint8_t {
  kFnDtoc,
  kFnLeft,
  kFnRight,
  kFnStr,
  kFnSubstr,
  kFnCtod,
  kFnDtos,
  kFnFixed,
  kFnFloat,
  kFnVal,
  kFnUpper,
  kFnLower,
  kFnLtrim,
  kFnRtrim,
  kFnAlltrim,
  kFnTrim,
  kFnRecno,
  kFnDeleted,
  kFnAt,
  kFnLen,
  kFnYear,
  kFnMonth,
  kFnDay,
  kFnEmpty,
};

struct ExprNode {
  uint8_t op;      // ExprOp
  uint8_t sub;     // the operator character, ExprRelation or ExprFunction
  char type;       // the value's type letter
  int32_t arg[3];  // children, -1 for none
  uint32_t from;   // the node's text: [from, to) of the source
  uint32_t to;
  uint32_t at;  // 1 + the offset of its operator, 0 for none: where its failures lie
  // kExprField, kExprMemoText: the field.
  uint16_t offset;
  uint16_t width;
  char field_type;
  // kExprConst: a number or memo block number; logicals, texts and dates are in buf.
  double number;
  char* buf;          // owned: a constant's characters or the node's results
  uint32_t length;    // a constant's characters in buf
  uint32_t capacity;  // bytes allocated at buf
};

struct ExprCode {
  ExprNode* nodes;  // owned, count in use
  uint32_t count;
  uint32_t capacity;
  int32_t root;
  int32_t memo;  // the memo file of memo texts, kXbNoHandle for none
  char* source;  // owned copy of the text, for the causes of failures while evaluating
  uint32_t source_length;
  uint32_t record_length;  // of the data file compiled for, 0 without one
};

// A value on its way up the tree. Its type is its node's.
struct ExprView {
  const char* text;  // C, D, L: the characters (a logical is one byte)
  uint32_t length;
  double number;  // N, F; M: the block number
};

// The compile in progress: what a function handler works with.
struct xbExprState {
  const char* begin;  // the text being compiled
  const char* end;    // one past its last character
  const char* cur;    // the cursor
  int32_t handle;     // the data file whose fields the text names, or kXbNoHandle
  const DbfControl* dbf;
  ExprCode* code;
  int32_t result;  // the node a handler leaves
  int depth;       // current nesting
};

// Compiling.
// Compiles one expression (the loosest level, .OR.) at the cursor into *node.
int32_t xbExprParseExpression(xbExprState* st, int32_t* node);
// Skips blanks, then consumes ch: 0, or -207 (with the cause) when another character or the end
// is there.
int32_t xbExprExpect(xbExprState* st, char ch);
// Skips the blanks at the cursor; the character there, or 0 at the end.
char xbExprPeek(xbExprState* st);
// A new node of op and type over the source [from, cursor): 0 and *node, or -203.
int32_t xbExprNewNode(xbExprState* st, uint8_t op, char type, const char* from, int32_t* node);
// A new constant text (or date) node holding text[0..length).
int32_t xbExprConstText(xbExprState* st, char type, const char* text, size_t length,
                        const char* from, int32_t* node);
// Replaces a node whose children are all constants, and whose value depends on no record, by the
// constant of its value. Its failure (a division by zero) is the compile's.
int32_t xbExprFold(xbExprState* st, int32_t node);
// Records the compile's failure at the text position p (null for none): returns code.
int32_t xbExprFailAt(xbExprState* st, const char* p, int32_t code, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Records a failure: its code, its 1-based position (0 for none) and its cause; returns code.
int32_t xbExprFailWith(int32_t code, uint32_t position, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
// Replaces the control characters of xbExprFailure.cause (quoted from the text) by "?".
void xbExprCleanCause();
// Records a failure of evaluation at node's text: returns rc.
int32_t xbExprFailNode(const ExprCode* code, const ExprNode* node, int32_t rc, const char* format,
                       ...) __attribute__((format(printf, 4, 5)));
// A short description of node for a cause: its text as written when short ("AMOUNT", "'Oslo'"),
// else "the value at character N". Written to out (at least 48 bytes).
void xbExprDescribe(const xbExprState* st, int32_t node, char* out, size_t size);
// "text", "a number", "a date", "a logical value", "a memo".
const char* xbExprTypeWords(char type);

// Evaluating.
// Evaluates node over the record. Text views may point into the record, a constant or a node's
// buffer; they stay valid until the node is evaluated again.
struct ExprRun {
  ExprCode* code;
  const uint8_t* record;  // null when compiled without a data file
  uint32_t recno;
};
int32_t xbExprEval(const ExprRun* run, int32_t node, ExprView* out);
// Evaluates node to its truth (xbExprTruth), logical operators and relations without a view.
int32_t xbExprEvalTruth(const ExprRun* run, int32_t node, int32_t* truth);
// Makes room for size bytes in node's buffer: 0 or -203.
int32_t xbExprReserve(ExprNode* node, size_t size);
// Evaluates a call of the table (kExprCall).
int32_t xbExprEvalCall(const ExprRun* run, ExprNode* node, ExprView* out);
// Evaluates a relation or $ (kExprRelation, kExprContains) to its truth.
int32_t xbExprEvalRelation(const ExprRun* run, const ExprNode* node, int32_t* truth);
// The 1-based place of needle's text in haystack's, 0 when it is not there or is empty.
uint32_t xbExprFind(const ExprView* needle, const ExprView* haystack);
// A value's truth: false when its first character (upper-cased) is "F", "N" or "0", for a
// logical field's byte 0 or blank "?", and for a number or memo block number 0; true otherwise
// (also for the empty text).
inline int32_t xbExprTruth(char type, const ExprView* value) {
  if (type == kXbExprNumber || type == kXbExprFloat || type == kXbExprMemo)
    return value->number != 0.0 ? 1 : 0;
  if (value->length == 0) return type == kXbExprLogical ? 0 : 1;
  const char c = value->text[0];
  // A logical field reads as the byte 1 or 0, or "?" when blank; both 0 and blank are false.
  if (type == kXbExprLogical && (c == 0 || c == 1 || c == '?')) return c == 1 ? 1 : 0;
  return (c == 'F' || c == 'f' || c == 'N' || c == 'n' || c == '0') ? 0 : 1;
}
// The truth of a relation from the order of its two sides.
inline int32_t xbExprRelationHolds(uint8_t relation, int order) {
  switch (relation) {
    case kRelEqual:
    case kRelExact:
      return order == 0;
    case kRelNotEqual:
      return order != 0;
    case kRelLess:
      return order < 0;
    case kRelGreater:
      return order > 0;
    case kRelLessEq:
      return order <= 0;
    default:
      return order >= 0;
  }
}
// Numbers in order, equal within 2^-52 (an absolute bound); a NaN before every number.
int xbExprNumberOrder(double a, double b);

// The value of a field of the record, as field access reads it (xbGetField): a text field its
// width of characters, a number its double, a date its text in the engine date format, a logical
// its byte 1, 0 or "?", a memo its block number, or its text through the memo file
// (kExprMemoText). A date that is no date fails with -215, a memo that cannot be read with the
// memo file's failure.
int32_t xbExprReadField(const ExprCode* code, ExprNode* node, const uint8_t* record, ExprView* out);
// kExprFieldOrder: makes the node's table of bounds; the order of the record's field against the
// node's constant, as xbExprNumberOrder orders the field's value.
int32_t xbExprPrepareFieldOrder(ExprNode* node);
int xbExprFieldOrder(ExprNode* node, const uint8_t* record);
// The day number of a date text in the engine's format (the index engine's date key), 0 for a
// blank or bad date.
double xbExprDayNumber(const char* text, size_t length);
// A date's text in format 15 (YYYYMMDD) when the engine keeps dates in another format, written to
// node's buffer; a blank or unreadable date keeps its text.
int32_t xbExprDateAs15(ExprNode* node, ExprView* v);

// Values.
// Makes *out a fresh value of the type with room for length characters (or a number's bytes).
int32_t xbExprNewValue(ExprValue* out, char type, size_t length);
int32_t xbExprNewText(ExprValue* out, char type, const char* text, size_t length);
int32_t xbExprNewNumber(ExprValue* out, char type, double number, int32_t mode);
// Replaces *dst with *src (dst's old buffer is freed, src is left empty).
void xbExprMove(ExprValue* dst, ExprValue* src);

// The compiled form of text for the data file, from the cache of the last texts evaluated or
// compiled now (and kept there): 0 and *code, which the caller frees only when *owned is set.
int32_t xbExprCompileCached(int32_t handle, const char* text, size_t length, ExprCode** code,
                            bool* owned);
void xbExprCacheFree();
// What the engine's stop releases: the cache and the registry.
void xbExprShutdown();

// Registry lookup: the handler of the registered name at text[0..length), its name length in
// *name_length; null when none matches.
xbExprHandler xbExprLookupRegistered(const char* text, size_t length, uint16_t* name_length);
// The handler that compiles a call of one of the five built-in names ("LEFT(" ...), or null.
xbExprHandler xbExprBuiltin(const char* name, size_t length);

#endif  // XB_VALUES_XB_EXPR_STATE_H_
