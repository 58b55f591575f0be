// The expression evaluator's inner interface: the state of one evaluation and the procedures the
// parser and the function handlers share. Not for use outside engine/values/xb_expr_*.cc.
//
// The text is a bounded range [begin, end): every read checks the cursor against end, so a text
// cut short or full of noise is refused with -207 and never read beyond. Values move from operand
// to accumulator by handing over their buffers, never by copying.
//
// Threads: as the engine's operations, one thread at a time.
#ifndef XB_VALUES_XB_EXPR_STATE_H_
#define XB_VALUES_XB_EXPR_STATE_H_

#include <cstddef>
#include <cstdint>

#include "engine/values/xb_expr.h"

// Limits that keep a hostile text from exhausting the stack or the 16-bit lengths.
constexpr int kXbExprMaxDepth = 64;          // nested groups, calls and conditions
constexpr size_t kXbExprMaxText = 0xFFFF;    // characters in a text value
constexpr int32_t kXbExprMaxStrWidth = 255;  // width argument of STR

struct xbExprState {
  const char* begin;  // the text being evaluated
  const char* end;    // one past its last character
  const char* cur;    // the cursor
  ExprValue operand;  // the term just read; function handlers leave their result here
  int32_t handle;     // the data file whose record supplies field values
  int32_t mode;       // kXbExprMode*
  int depth;          // current nesting of expressions
};

// Parsing.
// Evaluates one expression level (sign, term, further +/- terms) at the cursor into *out; stops at
// the first character after a term that is neither "+" nor "-".
int32_t xbExprParseExpression(xbExprState* st, ExprValue* out);
// Evaluates the whole range [begin, end) as a nested expression into *out (must be consumed).
int32_t xbExprEvalRange(int32_t handle, int32_t mode, int depth, const char* begin, const char* end,
                        ExprValue* out);
// Evaluates [begin, end) as a condition into *truth (1 or 0).
int32_t xbExprConditionRange(int32_t handle, int32_t mode, int depth, const char* begin,
                             const char* end, int32_t* truth);
// 1 when [begin, end) holds a relational operator outside quotes and groups, so that a
// parenthesised group over it is a condition rather than a grouped expression.
int32_t xbExprHasRelation(const char* begin, const char* end);
// A value's truth: false when its first character (upper-cased) is "F", "N" or "0", for a
// logical field's byte 0 or blank "?", and for a number or memo block number 0; true otherwise.
int32_t xbExprTruth(const ExprValue* value);

// Cursor helpers for handlers.
// Consumes ch at the cursor: 0, or -207 when the cursor is at the end or at another character.
int32_t xbExprExpect(xbExprState* st, char ch);
// Reads ",n" at the cursor, a plain decimal integer (optional sign, saturated to +-1e9): 0/-207.
int32_t xbExprReadIntArg(xbExprState* st, int32_t* out);
// Moves the cursor to the next "," or ")" at nesting depth 0, quotes respected; -207 at the end.
int32_t xbExprSkipArgument(xbExprState* st);
// The position of the ")" that closes a group opened just before from, quotes respected; or null.
const char* xbExprFindClose(const char* from, const char* end);

// Values.
// Makes *out a fresh value of the type with room for length characters (or a number's bytes).
int32_t xbExprNewValue(ExprValue* out, char type, size_t length);
int32_t xbExprNewText(ExprValue* out, char type, const char* text, size_t length);
int32_t xbExprNewNumber(ExprValue* out, char type, double number, int32_t mode);
void xbExprSetNumber(ExprValue* value, double number);
// Replaces *dst with *src (dst's old buffer is freed, src is left empty).
void xbExprMove(ExprValue* dst, ExprValue* src);
// The day number of a YYYYMMDD date text (the index engine's date key), 0 for a blank or bad date.
double xbExprDayNumber(const char* text, size_t length);

// Record access, wired to the data file engine.
int32_t xbExprFieldValue(int32_t handle, int16_t field, int32_t mode, ExprValue* out);
int32_t xbExprRecordNumber(int32_t handle, uint32_t* recno);
int32_t xbExprRecordDeleted(int32_t handle, int32_t* deleted);

// Registry lookup: the handler of the registered name at text[0..length), its name length in
// *name_length; null when none matches.
xbExprHandler xbExprLookupRegistered(const char* text, size_t length, uint16_t* name_length);

// Built-in functions evaluated directly (cursor after the "(").
int32_t xbExprFnDtoc(xbExprState* st);
int32_t xbExprFnLeft(xbExprState* st);
int32_t xbExprFnRight(xbExprState* st);
int32_t xbExprFnStr(xbExprState* st);
int32_t xbExprFnSubstr(xbExprState* st);

#endif  // XB_VALUES_XB_EXPR_STATE_H_
