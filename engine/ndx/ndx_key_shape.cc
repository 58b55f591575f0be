// The type and length of the keys an expression gives, for every program that makes or checks an
// index: one rule, so that an index one of them builds is the index the others expect.
//
// A key's length must not depend on the record it is worked out from: TRIM(NAME)+CODE over a
// record whose NAME is short would give short keys and cut every longer one. So the expression is
// evaluated over a sample record in which every field is full (text of its whole width, a date, a
// number, a true logical), which gives the longest key it can make, and the record buffer is put
// back as it was.
#include <cstring>
#include <vector>

#include "engine/dbf_control.h"
#include "engine/ndx/ndx.h"
#include "engine/values/xb_expr.h"
#include "engine/values/xb_field.h"
#include "engine/xb_handles.h"

namespace {

constexpr char kSampleDate[] = "19640820";
constexpr double kSampleNumber = 1.0;

int32_t PutSample(int32_t dbf, int16_t field, const DbfField& f, std::vector<char>* text) {
  switch (f.type) {
    case 'C':
      text->assign(f.length, 'A');
      text->push_back('\0');
      return xbPutField(dbf, field, text->data());
    case 'D':
      return xbPutField(dbf, field, kSampleDate);
    case 'N':
    case 'F':
      return xbPutField(dbf, field, &kSampleNumber);
    case 'L':
      return xbPutField(dbf, field, "T");
    default:
      return 0;  // a memo field keeps its blank block number
  }
}

}  // namespace

int32_t xbNdxKeyShape(int32_t dbf_handle, char* expression, int32_t* type, int32_t* length) {
  if (!expression || !type || !length) return xbFail(kXbNullParameter);
  auto* d = static_cast<DbfControl*>(xbHandleBlock(dbf_handle, kXbKindDbf));
  if (!d) return xbFail(kXbInvalidHandleNumber);
  std::vector<uint8_t> saved(d->record, d->record + d->record_length);
  std::memset(d->record, ' ', d->record_length);
  int32_t rc = 0;
  std::vector<char> text;
  for (uint16_t i = 0; i < d->field_count && rc >= 0; ++i)
    rc = PutSample(dbf_handle, static_cast<int16_t>(i), d->fields[i], &text);
  ExprValue v{};
  if (rc >= 0) rc = xbEvaluateKey(dbf_handle, kXbExprModeIndex, expression, &v);
  std::memcpy(d->record, saved.data(), saved.size());
  if (rc < 0) {
    xbExprValueFree(&v);
    return xbFail(rc);
  }
  switch (v.type) {
    case kXbExprText:
      *type = 'C';
      *length = static_cast<int32_t>(strnlen(v.buffer, v.length));
      break;
    case kXbExprNumber:
    case kXbExprFloat:
      *type = 'N';
      *length = kNdxNumericKeyLength;
      break;
    case kXbExprDate:
      *type = 'D';
      *length = kNdxNumericKeyLength;
      break;
    default:
      *type = v.type;
      *length = v.length;
      break;
  }
  xbExprValueFree(&v);
  xbLastError = 0;
  return 0;
}
