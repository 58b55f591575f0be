// Character key expressions compiled once for evaluation record after record.
//
// Most character keys concatenate character fields, some of them in upper or lower case:
// NAME, UPPER(NAME), LAST+FIRST, UPPER(LAST+FIRST). Read by the evaluator, such an expression is
// parsed again for every record, with a value allocated for every term. Compiled, it is a list of
// field slices of the record buffer with a case map each. The compiler accepts only what it can
// prove the evaluator reads the same way: the same registry and field look-ups, the same term
// boundaries; anything else is left to the evaluator.
#include <cstring>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/values/xb_expr.h"
#include "engine/values/xb_expr_state.h"
#include "engine/xb_handles.h"

namespace {

constexpr size_t kMaxFieldTerm = 10;  // the evaluator's longest field term

struct Compiler {
  const char* p;
  const char* end;
  int32_t handle;
  const DbfControl* d;
  ExprProgram* out;
  size_t length;  // characters of the value so far
};

bool Piece(Compiler* c, char map);

// expression = piece { "+" piece }
bool Expression(Compiler* c, char map) {
  for (;;) {
    if (!Piece(c, map)) return false;
    if (c->p == c->end || *c->p != '+') return true;
    ++c->p;
  }
}

bool FieldChar(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
}

// The case function registered under the table name, or none.
char CaseMapOf(xbExprHandler fn, uint16_t name_length, const char* name) {
  for (const char* n : {"UPPER(", "LOWER("}) {
    const xbExprFunctionDef* def = xbExprFindFunction(n, std::strlen(n));
    if (def && def->handler == fn && name_length == std::strlen(n) &&
        std::memcmp(name, n, name_length) == 0)
      return n[0] == 'U' ? kXbExprMapUpper : kXbExprMapLower;
  }
  return 0;
}

bool Piece(Compiler* c, char map) {
  if (c->p >= c->end) return false;
  size_t remaining = size_t(c->end - c->p);
  uint16_t name_length = 0;
  // The evaluator tries the registry first, then the built-in functions, then a field.
  if (xbExprHandler fn = xbExprLookupRegistered(c->p, remaining, &name_length)) {
    char own = CaseMapOf(fn, name_length, c->p);
    if (!own) return false;
    c->p += name_length;
    // The outermost case function decides: UPPER(LOWER(A)) is A in upper case.
    if (!Expression(c, map ? map : own)) return false;
    if (c->p == c->end || *c->p != ')') return false;
    ++c->p;
    return true;
  }
  for (const char* b : {"DTOC(", "LEFT(", "RIGHT(", "STR(", "SUBSTR("})
    if (remaining >= std::strlen(b) && std::memcmp(c->p, b, std::strlen(b)) == 0) return false;
  const char* term = c->p;
  while (c->p < c->end && FieldChar(*c->p)) ++c->p;
  size_t len = size_t(c->p - term);
  // The evaluator's term runs to the next , ) + or -; anything else in it is not ours to read.
  if (c->p < c->end && *c->p != '+' && *c->p != ')') return false;
  if (len == 0 || len > kMaxFieldTerm) return false;
  int16_t field = -1;
  int32_t saved = xbLastError;
  bool found = xbExprFindField(c->handle, term, len, &field) == 0;
  xbLastError = saved;
  if (!found || field < 0 || field >= int16_t(c->d->field_count)) return false;
  const DbfField& f = c->d->fields[field];
  if (f.type != kXbExprText) return false;
  if (c->out->pieces == kXbExprMaxPieces) return false;
  c->length += f.length;
  if (c->length > kXbExprMaxText) return false;
  c->out->piece[c->out->pieces++] = ExprPiece{f.offset, f.length, map};
  return true;
}

}  // namespace

int32_t xbExprCompileText(int32_t dbf_handle, const char* text, ExprProgram* program) {
  if (!text || !program) return 0;
  const DbfControl* d = static_cast<const DbfControl*>(xbHandleBlock(dbf_handle, kXbKindDbf));
  if (!d) return 0;
  *program = ExprProgram{};
  Compiler c{text, text + std::strlen(text), dbf_handle, d, program, 0};
  if (!Expression(&c, 0) || c.p != c.end) {
    program->pieces = 0;
    return 0;
  }
  return 1;
}

void xbExprRunText(const ExprProgram* program, const uint8_t* record, uint8_t* out,
                   uint32_t length) {
  uint32_t at = 0;
  for (uint16_t i = 0; i < program->pieces && at < length; ++i) {
    const ExprPiece& piece = program->piece[i];
    uint32_t n = piece.length < length - at ? piece.length : length - at;
    const uint8_t* src = record + piece.offset;
    if (piece.map == kXbExprMapUpper) {
      uint32_t k = 0;
      // Eight bytes at a time: the bytes 'a' to 'z' lose their 0x20 bit, all others stay.
      for (; k + 8 <= n; k += 8) {
        uint64_t w;
        std::memcpy(&w, src + k, 8);
        const uint64_t low7 = w & 0x7F7F7F7F7F7F7F7Full;
        const uint64_t from_a = low7 + 0x1F1F1F1F1F1F1F1Full;  // bit 7 set from 'a' (0x61) on
        const uint64_t past_z = low7 + 0x0505050505050505ull;  // bit 7 set past 'z' (0x7A)
        const uint64_t lower = from_a & ~past_z & ~w & 0x8080808080808080ull;
        w ^= lower >> 2;
        std::memcpy(out + at + k, &w, 8);
      }
      for (; k < n; ++k)
        out[at + k] = (src[k] >= 'a' && src[k] <= 'z') ? uint8_t(src[k] - 'a' + 'A') : src[k];
    } else if (piece.map == kXbExprMapLower) {
      for (uint32_t k = 0; k < n; ++k)
        out[at + k] = (src[k] >= 'A' && src[k] <= 'Z') ? uint8_t(src[k] - 'A' + 'a') : src[k];
    } else {
      std::memcpy(out + at, src, n);
    }
    at += n;
  }
  if (at < length) std::memset(out + at, ' ', length - at);
}
