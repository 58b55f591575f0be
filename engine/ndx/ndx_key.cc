// The key of a data-file record in an index's stored form.
#include <cmath>
#include <cstring>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/ndx/ndx_internal.h"
#include "engine/values/xb_datenum.h"
#include "engine/values/xb_expr.h"
#include "engine/xb_handles.h"

int32_t ndx_NumberKey(double number, uint8_t* out) {
  // No field text reads as an infinity or NaN, and no other program could find such a key.
  if (!std::isfinite(number)) return kXbBadKeyExpression;
  // A field holding "-0.00" is the number 0: its key is the key of 0, as other programs store
  // it, so that seeks for 0 and key changes find it.
  if (number == 0) number = 0;
  xbPutLeDouble(out, number);
  return 0;
}

// The day-number double of a YYYYMMDD text; a blank or unreadable date sorts after every date.
double ndx_DateTextKey(const char* text) {
  int32_t y = 0, m = 0, d = 0;
  int32_t saved = xbLastError;
  int32_t rc = xbParseDate(&y, &m, &d, text, kXbDateYMD8);
  xbLastError = saved;
  if (rc != 0) return kNdxBlankDate;
  return xbNdxDateKey(y, m, d);
}

// Converts an evaluated value to the stored key form of an index with key_type and key_length;
// out receives key_length bytes (character) or 8 bytes. -207 when the value does not fit.
int32_t ndx_ValueToKey(const ExprValue* v, uint8_t key_type, uint32_t key_length, uint8_t* out) {
  switch (v->type) {
    case kXbExprText: {
      if (key_type != kNdxKeyChar) return kXbBadKeyExpression;
      uint32_t n = v->length < key_length ? v->length : key_length;
      std::memcpy(out, v->buffer, n);
      std::memset(out + n, ' ', key_length - n);
      return 0;
    }
    case kXbExprNumber:
    case kXbExprFloat: {
      if (key_type != kNdxKeyNumeric) return kXbBadKeyExpression;
      return ndx_NumberKey(xbExprValueNumber(v), out);
    }
    case kXbExprDate: {
      if (key_type != kNdxKeyNumeric) return kXbBadKeyExpression;
      char text[9];
      std::memset(text, ' ', 8);
      std::memcpy(text, v->buffer, v->length < 8 ? v->length : 8);
      text[8] = 0;
      xbPutLeDouble(out, ndx_DateTextKey(text));
      return 0;
    }
    default:
      return kXbBadKeyExpression;
  }
}

int32_t ndx_FieldKey(const DbfField& f, const uint8_t* record, uint8_t key_type,
                     uint32_t key_length, uint8_t* out) {
  const char* bytes = reinterpret_cast<const char*>(record + f.offset);
  if (f.type == 'D') {
    char text[9];
    std::memset(text, ' ', 8);
    std::memcpy(text, bytes, f.length < 8 ? f.length : 8);
    text[8] = 0;
    if (key_type != kNdxKeyNumeric) return kXbBadKeyExpression;
    return ndx_NumberKey(ndx_DateTextKey(text), out);
  }
  if (f.type == 'N' || f.type == 'F') {
    if (key_type != kNdxKeyNumeric) return kXbBadKeyExpression;
    return ndx_NumberKey(xbParseNumber(bytes, f.length), out);
  }
  if (key_type != kNdxKeyChar) return kXbBadKeyExpression;
  uint32_t n = f.length < key_length ? f.length : key_length;
  std::memcpy(out, bytes, n);
  std::memset(out + n, ' ', key_length - n);
  return 0;
}

int16_t ndx_KeyField(int32_t dbf_handle, const DbfControl* d, const char* expression,
                     size_t length) {
  int16_t field = -1;
  int32_t saved = xbLastError;
  if (length == 0 || length > 11 || xbExprFindField(dbf_handle, expression, length, &field) != 0 ||
      field < 0 || field >= static_cast<int16_t>(d->field_count))
    field = -1;
  xbLastError = saved;
  if (field < 0) return -1;
  char t = d->fields[field].type;
  return (t == 'C' || t == 'D' || t == 'N' || t == 'F') ? field : -1;
}

int32_t xbNdxKeyOfRecord(int32_t dbf_handle, int32_t index_handle, char** out_key) {
  if (!out_key) return xbFail(kXbNullParameter);
  *out_key = nullptr;
  int32_t rc = xbSelectIndex(index_handle);
  if (rc < 0) return rc;
  NdxTag* t = xbCurrentTag;
  char text[kNdxMaxExpression + 1];
  std::memcpy(text, t->expression, sizeof text);
  text[kNdxMaxExpression] = 0;
  // A key that is one field, or a concatenation of character fields the compiler takes, comes
  // from the record's bytes as the build takes it, without the evaluator.
  const DbfControl* d = static_cast<const DbfControl*>(xbHandleBlock(dbf_handle, kXbKindDbf));
  if (d && d->record) {
    uint32_t len = t->key_type == kNdxKeyNumeric ? 8 : t->key_length;
    uint8_t key[kNdxMaxKeyLength + 8];
    char name[kNdxMaxExpression + 1];
    std::memcpy(name, text, sizeof name);
    size_t w = xbExprNormalise(name, std::strlen(name), xbNdxToUpper);
    int16_t field = ndx_KeyField(dbf_handle, d, name, w);
    ExprProgram program;
    bool direct = field >= 0;
    if (direct) {
      if ((rc = ndx_FieldKey(d->fields[field], d->record, t->key_type, len, key)) < 0)
        return xbFail(rc);
    } else if (t->key_type == kNdxKeyChar && xbExprCompileText(dbf_handle, name, &program) == 1) {
      xbExprRunText(&program, d->record, key, len);
      direct = true;
    }
    if (direct) {
      void* p = nullptr;
      if ((rc = xbAlloc(&p, len + 1)) < 0) return xbFail(rc);
      std::memcpy(p, key, len);
      *out_key = static_cast<char*>(p);
      xbLastError = 0;
      return 0;
    }
  }
  ExprValue v{};
  rc = xbEvaluateKey(dbf_handle, kXbExprModeIndex, text, &v);
  if (rc < 0) {
    xbExprValueFree(&v);
    return xbFail(rc);
  }
  // The evaluator's buffer becomes the key, blank-padded to the key length as the build stores it.
  uint8_t key[kNdxMaxKeyLength + 8];
  uint32_t len = t->key_type == kNdxKeyNumeric ? 8 : t->key_length;
  rc = ndx_ValueToKey(&v, t->key_type, len, key);
  if (rc >= 0 && v.length < len + 1) {
    void* p = v.buffer;
    rc = xbRealloc(&p, len + 1);
    if (rc >= 0) v.buffer = static_cast<char*>(p);
  }
  if (rc < 0) {
    xbExprValueFree(&v);
    return xbFail(rc);
  }
  std::memcpy(v.buffer, key, len);
  if (t->key_type == kNdxKeyChar) v.buffer[len] = 0;
  *out_key = v.buffer;
  xbLastError = 0;
  return 0;
}
