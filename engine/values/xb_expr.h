// The dBase expression language: index keys and record conditions.
//
// An expression text (UPPER(NAME), CUSTNO+DTOS(ORDERDATE), CITY = "Oslo" .AND. AMOUNT > 1000 ...)
// is compiled once for the fields of an open data file into a tree of typed operations, and the
// tree is then evaluated over record buffers with no parsing and, once its buffers have grown, no
// allocation. Types are settled while compiling, so a mistake is refused before any record is
// read, with the character where it lies and what is wrong (xbExprFailure). The index engine
// computes key entries with it, the driver finds the type and length of the keys it declares, and
// db3 filters records by it. This subsystem owns the compiled forms, the result slot, the static
// table of known functions and the engine-wide registry of functions that expressions may call;
// the registry is released at engine shut-down through xbExprShutdownHook. Values handed out are
// heap buffers (xbAlloc) owned by whoever holds the ExprValue. The text is trusted for nothing: it
// may come from a damaged file, and neither compiling nor evaluating reads outside it or outside
// any buffer.
//
// Threads: one thread at a time. The engine's state (the handle table and the current files, the
// lock list, xbLastError, the expression registry, the cache of compiled texts, xbExprFailure) is
// process-wide and unguarded: a program that calls the engine from several threads lets one in at
// a time, as the driver does under its entry lock. A compiled expression is evaluated by one
// thread at a time too: its nodes hold the buffers of its values.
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

// What went wrong in the last compile or evaluation that failed: the character of the text where
// it lies (1 for the first, 0 when the failure lies in no part of the text) and the cause in words,
// for example "\"AND\" is not an operator; dBase writes .AND.". Quoted parts of the cause are the
// expression's own bytes. Set with every failure of the procedures below, left as it is by success.
constexpr size_t kXbExprCauseSize = 160;
struct ExprFailure {
  int32_t code;                  // the failure's engine code, as returned
  uint32_t position;             // 1-based character of the text, 0 for none
  char cause[kXbExprCauseSize];  // NUL-terminated
};
extern ExprFailure xbExprFailure;

// Compiled expressions.
// The grammar, from the loosest binding to the tightest:
//   .OR.   .AND.   .NOT.   relations (= == <> # != < <= =< > >= => $)   + -   * /   unary + -
// and terms: fields (a prefix of the name, any case, an alias "X->" skipped), numbers, texts in
// '...' or "...", dates {YYYY-MM-DD}, {MM/DD/YYYY} or {} (blank), .T. and .F., function calls
// and parenthesised groups. Blanks between tokens are ignored.
struct ExprCode;  // owned by the caller; release it with xbExprFree
// Compiles text for the fields of data file dbf_handle (kXbNoHandle for none). memo_handle, when
// it is an open memo file, makes memo fields their text (read through that file); otherwise a memo
// field is its block number. 0 and *code, or -207 (the text is no expression of these fields; see
// xbExprFailure), -203 or -213; *code is null on failure.
int32_t xbExprCompile(int32_t dbf_handle, const char* text, size_t length, int32_t memo_handle,
                      ExprCode** code);
// The type letter of the compiled expression's value.
char xbExprCodeType(const ExprCode* code);
// Evaluates over record (the data file's record buffer layout; null when compiled without a data
// file) numbered recno. *out receives the value (its old buffer freed). 0 or a negative code.
int32_t xbExprRun(ExprCode* code, int32_t mode, const uint8_t* record, uint32_t recno,
                  ExprValue* out);
// The value's truth (xbExprTruth's rule for values that are not logical): 0 or a negative code.
int32_t xbExprTest(ExprCode* code, const uint8_t* record, uint32_t recno, int32_t* truth);
void xbExprFree(ExprCode* code);

// One evaluation of a text over the current record of the data file `dbf_handle` (it must have
// been read or filled). On success the value is left in xbExprResult and belongs to the caller,
// who takes it (xbExprTakeResult) or frees it; on failure xbExprResult is empty. Returns 0 or a
// negative code, also left in xbLastError: -207 bad expression, -203 out of memory, -213 bad
// handle.
int32_t xbEvaluate(int32_t dbf_handle, int32_t mode, const char* text);
// Puts an expression text in the form that indexes store and the evaluator reads, in place:
// blanks removed and letters converted by to_upper (none when it is null) outside quoted literals;
// a literal keeps its blanks and case, so LAST+", "+FIRST gives the keys other programs give.
// Returns the new length; text[length] becomes NUL.
size_t xbExprNormalise(char* text, size_t length, int (*to_upper)(int));
// Normalises text in place (xbExprNormalise, ASCII letters), then evaluates it and moves the
// value into *result.
int32_t xbEvaluateKey(int32_t dbf_handle, int32_t mode, char* text, ExprValue* result);
// Evaluates a condition over the current record: a logical expression, or a value of another type
// taken as a truth (xbExprTruth); *truth is 1 or 0.
int32_t xbEvaluateCondition(int32_t dbf_handle, int32_t mode, const char* text, int32_t* truth);
// Orders two values of one type (C, N or D) as an index orders them: texts with the shorter one
// padded with blanks, numbers within 2^-52, dates by their characters. *order < 0, 0 or > 0.
// Other or mixed types: -207. (Relations in expressions compare as dBase does: xb_expr_state.h.)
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
// A function's handler compiles a call: it runs with the cursor just after the name's "(" (after
// ".NOT." for the negation), compiles the arguments, checks their types, consumes the closing ")"
// and leaves the node of the call's value in state->result.
struct xbExprState;  // the compile in progress (engine/values/xb_expr_state.h)
using xbExprHandler = int32_t (*)(xbExprState* state);

// The complete table of functions the evaluator knows. The first five (DTOC, LEFT, RIGHT, STR,
// SUBSTR) are always known and are never registered; every other entry takes effect in an
// expression only once registered with its handler.
struct xbExprFunctionDef {
  const char* name;       // upper case, with its "(" (".NOT." has none)
  xbExprHandler handler;  // null for the five built-in names
};
extern const xbExprFunctionDef xbExprFunctions[];
extern const int xbExprFunctionCount;
// The table entry whose whole name equals text[0..length) without regard to case, or null.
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
