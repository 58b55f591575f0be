// Field access: storing values into the current data file's record buffer by a type letter.
#include <cstring>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/values/xb_datenum.h"
#include "engine/values/xb_field.h"
#include "engine/values/xb_field_select.h"
#include "engine/values/xb_memo_field.h"
#include "engine/xb_handles.h"

namespace {

bool AllBlanks(const char* text) {
  if (!*text) return false;
  for (; *text; ++text)
    if (*text != ' ') return false;
  return true;
}

// The eight date digits go into a date field of any width: blank-filled, at most its width.
void StoreDateText(uint8_t* field, uint32_t width, const char* eight) {
  memset(field, ' ', width);
  memcpy(field, eight, width < 8 ? width : 8);
}

}  // namespace

int32_t xbConvertPut(const void* value, int16_t field, int type) {
  const DbfField& f = xbCurrentDbf->fields[field];
  uint8_t* text = xbCurrentDbf->record + f.offset;
  const uint32_t width = f.length;
  xbLastError = kXbOk;

  switch (type) {
    case kXbTypeChar: {
      const char* s = static_cast<const char*>(value);
      size_t n = strlen(s);
      memset(text, ' ', width);
      if (n > width) {
        n = width;
        xbLastError = kXbStatusTextCut;
      }
      memcpy(text, s, n);
      break;
    }
    case kXbTypeDate: {
      const char* s = static_cast<const char*>(value);
      if (AllBlanks(s)) {
        StoreDateText(text, width, "        ");
        break;
      }
      int32_t y, m, d;
      int32_t rc = xbParseDate(&y, &m, &d, s, xbDateFormat);
      if (rc == kXbStatusBlankDate) {
        StoreDateText(text, width, "        ");
        xbLastError = kXbOk;
        break;
      }
      if (rc < 0) return rc;
      char eight[kXbDateTextMax];
      rc = xbFormatDate(eight, kXbDateYMD8, y, m, d);
      if (rc < 0) return rc;
      StoreDateText(text, width, eight);
      break;
    }
    case kXbTypeLogical: {
      const uint8_t c = *static_cast<const uint8_t*>(value);
      const int truth = xbLogicalTruth(c);
      if (truth >= 0)
        text[0] = truth ? 'T' : 'F';
      else if (c == ' ' || c == '?')
        text[0] = ' ';
      else
        return xbFail(kXbBadData);
      break;
    }
    case kXbTypeMemo: {
      uint32_t block;
      memcpy(&block, value, sizeof block);
      // A record without memo text holds blanks, as other dBase programs write it (some cannot
      // read a digit 0 there); both read back as block 0.
      if (xbSetMemoFieldBlock(f, xbCurrentDbf->record, block) < 0) return xbFail(kXbBadData);
      break;
    }
    case kXbTypeNumber:
    case kXbTypeFloat: {
      double v;
      memcpy(&v, value, sizeof v);
      char digits[kXbNumberWidthMax + 1];
      if (width > kXbNumberWidthMax) return xbFail(kXbBadData);
      if (!xbFormatNumber(static_cast<int32_t>(width), f.decimals, digits, v))
        return xbFail(kXbBadData);
      size_t n = strlen(digits);
      if (xbParseNumber(digits, n) > f.max_value) return xbFail(kXbBadData);
      // A zero too wide for the field comes back as the empty text; blanks read back as zero.
      memset(text, ' ', width);
      memcpy(text + (width - n), digits, n);
      break;
    }
    default:
      break;
  }
  return xbLastError;
}

int32_t xbPutFieldRaw(int32_t handle, int16_t field, const void* src) {
  DbfControl* d = xbFieldSelect(handle, field);
  if (!d) return xbLastError;
  const DbfField& f = d->fields[field];
  memcpy(d->record + f.offset, src, f.length);
  return kXbOk;
}

int32_t xbPutFieldText(int32_t handle, int16_t field, const char* text) {
  if (!xbFieldSelect(handle, field)) return xbLastError;
  return xbConvertPut(text, field, kXbTypeChar);
}

int32_t xbPutField(int32_t handle, int16_t field, const void* value) {
  DbfControl* d = xbFieldSelect(handle, field);
  if (!d) return xbLastError;
  return xbConvertPut(value, field, static_cast<unsigned char>(d->fields[field].type));
}
