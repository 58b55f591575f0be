// Expression values: allocation, hand-over and the number and date views of a value.
#include <cstring>

#include "engine/values/xb_expr_state.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

// Makes, moves and frees expression values, each owning a heap buffer. The makers free what their
// target held before filling it, so a target must start out empty or valid. Callers collect the
// shared xbExprResult through xbExprTakeResult, which frees it when given null.
ExprValue xbExprResult = {nullptr, 0, 0};

void xbExprValueFree(ExprValue* value) {
  if (!value) return;
  if (value->buffer) xbFree(value->buffer);
  value->buffer = nullptr;
  value->type = 0;
  value->length = 0;
}

double xbExprValueNumber(const ExprValue* value) {
  if (!value || !value->buffer || (value->type != kXbExprNumber && value->type != kXbExprFloat))
    return 0.0;
  double d;
  std::memcpy(&d, value->buffer, sizeof d);
  return d;
}

void xbExprMove(ExprValue* dst, ExprValue* src) {
  // Without this, freeing dst would destroy the very value to be moved.
  if (dst == src) return;
  xbExprValueFree(dst);
  *dst = *src;
  // dst owns the buffer now; a src still pointing to it would free it again.
  src->buffer = nullptr;
  src->type = 0;
  src->length = 0;
}

void xbExprTakeResult(ExprValue* out) {
  if (!out) {
    xbExprValueFree(&xbExprResult);
    return;
  }
  xbExprMove(out, &xbExprResult);
}

int32_t xbExprNewValue(ExprValue* out, char type, size_t length) {
  xbExprValueFree(out);
  // A length of 65536 would wrap to 0 in the 16-bit field; on failure out stays empty.
  if (length > kXbExprMaxText) return xbFail(kXbBadKeyExpression);
  // Room for the characters and a NUL, and never less than a double (plus the index engine's
  // conversion room for numbers in mode 2).
  size_t room = length + 1;
  if (room < kXbExprIndexNumberLength) room = kXbExprIndexNumberLength;
  void* p = nullptr;
  int32_t rc = xbAlloc(&p, room);
  if (!p) return rc < 0 ? rc : xbFail(kXbMemoryAllocationError);
  out->buffer = static_cast<char*>(p);
  out->type = type;
  out->length = static_cast<uint16_t>(length);
  return 0;
}

// text must not point into out's old buffer, which is freed before the copy.
int32_t xbExprNewText(ExprValue* out, char type, const char* text, size_t length) {
  int32_t rc = xbExprNewValue(out, type, length);
  if (rc < 0) return rc;
  if (length) std::memcpy(out->buffer, text, length);
  out->buffer[length] = '\0';
  return 0;
}

int32_t xbExprNewNumber(ExprValue* out, char type, double number, int32_t mode) {
  uint16_t len = mode == kXbExprModeIndex ? kXbExprIndexNumberLength : kXbExprNumberLength;
  int32_t rc = xbExprNewValue(out, type, len);
  if (rc < 0) return rc;
  std::memcpy(out->buffer, &number, sizeof number);
  return 0;
}
