// The evaluator's view of a data file: field lookup by name prefix, native field values, and the
// record number and deletion flag of the current record.
#include <cstring>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/values/xb_expr_state.h"
#include "engine/values/xb_field.h"
#include "engine/xb_handles.h"

namespace {

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

DbfControl* DataFile(int32_t handle) {
  return static_cast<DbfControl*>(xbHandleBlock(handle, kXbKindDbf));
}

}  // namespace

int32_t xbExprFindField(int32_t dbf_handle, const char* name, size_t length, int16_t* field) {
  DbfControl* d = DataFile(dbf_handle);
  if (!d) return xbFail(kXbInvalidHandleNumber);
  if (!name || !field || length == 0 || length > kDbfDescNameLength)
    return xbFail(kXbFieldNameInvalid);
  // The first field the term begins, unless a field has exactly the term's name: with fields NAME
  // and N, the term N must reach N, not NAME.
  int32_t prefix = -1;
  for (uint16_t i = 0; i < d->field_count; ++i) {
    const char* fname = d->fields[i].name;
    size_t k = 0;
    while (k < length && fname[k] != '\0' && Upper(fname[k]) == Upper(name[k])) ++k;
    if (k != length) continue;
    if (fname[k] == '\0') {
      *field = static_cast<int16_t>(i);
      return 0;
    }
    if (prefix < 0) prefix = i;
  }
  if (prefix < 0) return xbFail(kXbFieldNameInvalid);
  *field = static_cast<int16_t>(prefix);
  return 0;
}

int32_t xbExprFieldValue(int32_t handle, int16_t field, int32_t mode, ExprValue* out) {
  DbfControl* d = DataFile(handle);
  if (!d) return xbFail(kXbInvalidHandleNumber);
  if (field < 0 || field >= d->field_count) return xbFail(kXbInvalidNumberOfFields);
  const DbfField& f = d->fields[field];
  size_t room = static_cast<size_t>(xbFieldValueRoom(f.length));
  char type = f.type;
  int32_t rc = 0;
  switch (type) {
    case kXbExprText:
    case kXbExprDate:
      rc = xbExprNewValue(out, type, room);
      break;
    case kXbExprNumber:
    case kXbExprFloat:
      rc = xbExprNewNumber(out, type, 0.0, mode);
      break;
    case kXbExprLogical:
      rc = xbExprNewValue(out, type, 1);
      break;
    case kXbExprMemo:
      rc = xbExprNewValue(out, type, 4);
      break;
    default:
      return xbFail(kXbBadKeyExpression);
  }
  if (rc < 0) return rc;
  // The value's buffer holds at least room + 1 bytes for texts and 12 for the others, which is
  // what the field conversion may write for this width.
  rc = xbGetField(handle, field, out->buffer);
  if (rc < 0) {
    xbExprValueFree(out);
    return rc;
  }
  if (type == kXbExprText) {
    out->length = f.length;
    out->buffer[f.length] = '\0';
  } else if (type == kXbExprDate) {
    out->buffer[room] = '\0';
    out->length = static_cast<uint16_t>(strnlen(out->buffer, room));
  }
  xbLastError = 0;
  return 0;
}

int32_t xbExprRecordNumber(int32_t handle, uint32_t* recno) {
  DbfControl* d = DataFile(handle);
  if (!d) return xbFail(kXbInvalidHandleNumber);
  *recno = d->current;
  return 0;
}

int32_t xbExprRecordDeleted(int32_t handle, int32_t* deleted) {
  DbfControl* d = DataFile(handle);
  if (!d) return xbFail(kXbInvalidHandleNumber);
  *deleted = (d->record && d->record_length > 0 && d->record[0] == kDbfDeleted) ? 1 : 0;
  return 0;
}
