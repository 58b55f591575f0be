// The dBase key-expression evaluator.
//
// A small recursive-descent interpreter that reads an expression text (UPPER(NAME),
// CUSTNO+DTOS(ORDERDATE), IIF(QTY>0,'Y','N') ...) from left to right and evaluates it over the
// current record buffer of an open data file, with no compiled form in between. The index engine
// computes key entries and build conditions with it; the driver finds the type and length of the
// keys it declares with it. This subsystem owns the evaluation state, the result slot, the static
// table of known functions and the engine-wide registry of functions that expressions may call;
// the registry is released at engine shut-down through xbExprShutdownHook. Values are heap buffers
// (xbAlloc) owned by whoever holds the ExprValue; every failed evaluation releases what it built.
// The text is trusted for nothing: it may come from a damaged file, and evaluation never reads
// outside it or outside any value's buffer.
//
// Threads: one thread at a time. The engine's state (the handle table and the current files, the
// lock list, xbLastError, the expression registry) is process-wide and unguarded: a program that
// calls the engine from several threads lets one in at a time, as the driver does under its entry
// lock.
#ifndef XB_VALUES_XB_EXPR_H_
#define XB_VALUES_XB_EXPR_H_

#include <cstddef>
#include <cstdint>

// Value type letters.
constexpr char kXbExprText = 'C';     // NUL-terminated characters; length = character count
constexpr char kXbExprNumber = 'N';   // 8-byte double at the buffer's start
constexpr char kXbExprFloat = 'F';    // 8-byte double, the floating numeric type
constexpr char kXbExprDate = 'D';     // 8 characters YYYYMMDD in the engine date format
constexpr char kXbExprLogical = 'L';  // one byte: 'T'/'F', or 1/0 ('?' blank) from a field
constexpr char kXbExprMemo = 'M';     // 32-bit memo block number

// Evaluation modes.
constexpr int32_t kXbExprModeDriver = 1;  // the driver's own evaluations: numbers are 8 long
constexpr int32_t kXbExprModeIndex = 2;   // index keys and build conditions: numbers are 12 long

constexpr uint16_t kXbExprNumberLength = 8;        // length of a number in mode 1
constexpr uint16_t kXbExprIndexNumberLength = 12;  // length (and buffer size) of a number in mode 2

// Statuses (positive: callers do not treat them as failure).
constexpr int32_t kXbWarnFunctionKnown = 211;  // xbRegisterFunction: the name is registered already

// An evaluated value. The buffer is owned (xbAlloc'd, length + 1 bytes and never fewer than 12,
// with a NUL after a text's or date's characters); release it with xbExprValueFree. A text may
// hold any bytes; its length, not a NUL, ends it.
struct ExprValue {
  char* buffer;     // owned; null for no value
  char type;        // kXbExpr* letter, 0 for no value
  uint16_t length;  // see the type letters above
};

// Releases the value's buffer and clears the value (safe on an empty value).
void xbExprValueFree(ExprValue* value);
// Reads the double of an N or F value (0.0 for any other value).
double xbExprValueNumber(const ExprValue* value);

// Evaluation.
// Evaluates text over the current record of the data file `dbf_handle` (it must have been read or
// filled). On success the value is left in xbExprResult and belongs to the caller, who takes it
// (xbExprTakeResult) or frees it; on failure xbExprResult is empty. Returns 0 or a negative code,
// also left in xbLastError: -207 bad expression, -203 out of memory, -213 bad handle.
int32_t xbEvaluate(int32_t dbf_handle, int32_t mode, const char* text);
// Puts an expression text in the form that indexes store and the evaluator reads, in place:
// blanks removed and letters converted by to_upper (none when it is null) outside quoted literals;
// a literal keeps its blanks and case, so LAST+", "+FIRST gives the keys other programs give.
// Returns the new length; text[length] becomes NUL.
size_t xbExprNormalise(char* text, size_t length, int (*to_upper)(int));
// Normalises text in place (xbExprNormalise, ASCII letters), then evaluates it and moves the
// value into *result.
int32_t xbEvaluateKey(int32_t dbf_handle, int32_t mode, char* text, ExprValue* result);
// Evaluates a condition "left OP right" (OP one of = <> # < > <= =< >= =>) or a single value
// taken as a truth; *truth is 1 or 0.
int32_t xbEvaluateCondition(int32_t dbf_handle, int32_t mode, const char* text, int32_t* truth);
// Orders two values of one type (C, N or D): *order < 0, 0 or > 0. Other or mixed types: -207.
int32_t xbCompareValues(const ExprValue* left, const ExprValue* right, int32_t* order);

extern ExprValue xbExprResult;  // the last successful xbEvaluate's value, until taken
// Moves xbExprResult into *out (freeing what *out held) and leaves the slot empty.
void xbExprTakeResult(ExprValue* out);

// Compiled character expressions: concatenations of character fields, each in upper case, lower
// case or as stored (NAME, UPPER(LAST+FIRST)). Evaluated over a record buffer they give exactly
// the text the evaluator gives, with no parse and no allocation per record.
constexpr int kXbExprMaxPieces = 16;  // fields of one compiled expression
constexpr char kXbExprMapUpper = 'U';
constexpr char kXbExprMapLower = 'L';
struct ExprPiece {
  uint16_t offset;  // in the record buffer
  uint16_t length;  // the field's width
  char map;         // kXbExprMapUpper, kXbExprMapLower or 0
};
struct ExprProgram {
  uint16_t pieces;
  ExprPiece piece[kXbExprMaxPieces];
};
// Compiles a normalised expression text (no blanks, upper case) for the fields of an open data
// file: 1 when it compiled, 0 when it is of another shape and needs xbEvaluate. Sets nothing.
int32_t xbExprCompileText(int32_t dbf_handle, const char* text, ExprProgram* program);
// The value over a record buffer as a key of `length` bytes: cut, or filled with blanks.
void xbExprRunText(const ExprProgram* program, const uint8_t* record, uint8_t* out,
                   uint32_t length);

// Field lookup shared with the index build: the first field of the data file whose name begins
// with name[0..length), compared without regard to case. 0 and the 0-based field number, or -228
// ("field name invalid") when no field matches or length is 0 or above 11; -213 for a bad handle.
int32_t xbExprFindField(int32_t dbf_handle, const char* name, size_t length, int16_t* field);

// Functions.
// A function's handler runs with the cursor just after its name (after the "(" for named
// functions) and must leave its result as the operand and the cursor after its closing ")".
struct xbExprState;  // the evaluation in progress (engine/values/xb_expr_state.h)
using xbExprHandler = int32_t (*)(xbExprState* state);

// The complete table of functions the evaluator knows, in the order below. The first five
// (DTOC, LEFT, RIGHT, STR, SUBSTR) are evaluated directly and have no handler; every other entry
// takes effect in an expression only once registered with its handler.
struct xbExprFunctionDef {
  const char* name;       // upper case, with its "(" (".NOT." has none)
  xbExprHandler handler;  // null for the five built-in names
};
extern const xbExprFunctionDef xbExprFunctions[];
extern const int xbExprFunctionCount;
// The table entry whose whole name equals text[0..length), or null.
const xbExprFunctionDef* xbExprFindFunction(const char* text, size_t length);

// The registry: names an expression may call besides the five built-in ones. Kept sorted by byte
// comparison of the names; searched by binary search over each entry's name length.
struct xbExprRegistryEntry {
  char* name;             // owned copy, upper case, with its "("
  xbExprHandler handler;  // called with the cursor after the name
  uint16_t name_length;   // characters in name
};
struct xbExprRegistryT {
  xbExprRegistryEntry* entries;  // owned; null until the first registration
  uint16_t count;                // entries in use
  uint16_t capacity;             // entries allocated: 20 at first, then 10 more each time
};
extern xbExprRegistryT xbExprRegistry;

// Registers name (upper-cased copy) with its handler: 0, 211 when the name is known already, -203
// when the registry cannot grow, -207 for an empty or null name or a null handler. Also installs
// the shut-down hook so the engine's stop releases the registry.
int32_t xbRegisterFunction(const char* name, xbExprHandler handler);
// Registers every table function that has a handler (for programs that evaluate an index's
// expression without preparing a declared key first): 0 or -203.
int32_t xbExprRegisterStandardFunctions();
// Frees every entry and the table; count and capacity become 0. xbEngineStop calls it.
void xbExprRegistryFree();

#endif  // XB_VALUES_XB_EXPR_H_
