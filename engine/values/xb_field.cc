// Field access: selecting a field of the current data file and reading it out of the record
// buffer by a type letter.
#include "engine/values/xb_field.h"

#include <cstring>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/values/xb_datenum.h"
#include "engine/values/xb_field_select.h"
#include "engine/values/xb_memo_field.h"
#include "engine/xb_handles.h"

namespace {

constexpr uint64_t kEightBlanks = 0x2020202020202020ull;

// Fields are read once per record in file-order scans, so the blank test looks at eight bytes at
// a time; most fields end it at their first byte.
bool IsBlank(const uint8_t* text, uint32_t width) {
  uint32_t i = 0;
  for (; i + 8 <= width; i += 8) {
    uint64_t word;
    memcpy(&word, text + i, sizeof word);
    if (word != kEightBlanks) return false;
  }
  for (; i < width; ++i)
    if (text[i] != ' ') return false;
  return true;
}

// Copies a field's width bytes and tells whether they are all blanks, in one pass and without a
// library call: fields are short, so eight bytes at a time with the last word overlapping the one
// before it.
bool CopyField(uint8_t* dest, const uint8_t* text, uint32_t width) {
  if (width < 8) {
    unsigned diff = 0;
    for (uint32_t i = 0; i < width; ++i) {
      dest[i] = text[i];
      diff |= text[i] ^ static_cast<unsigned>(' ');
    }
    return diff == 0;
  }
  uint64_t word, diff = 0;
  for (uint32_t i = 0; i + 8 < width; i += 8) {
    memcpy(&word, text + i, sizeof word);
    memcpy(dest + i, &word, sizeof word);
    diff |= word ^ kEightBlanks;
  }
  memcpy(&word, text + width - 8, sizeof word);
  memcpy(dest + width - 8, &word, sizeof word);
  diff |= word ^ kEightBlanks;
  return diff == 0;
}

// The first position of text that is not a blank, or width.
uint32_t FirstNonBlank(const uint8_t* text, uint32_t width) {
  uint32_t i = 0;
  for (; i + 8 <= width; i += 8) {
    uint64_t word;
    memcpy(&word, text + i, sizeof word);
    if (word != kEightBlanks) break;
  }
  while (i < width && text[i] == ' ') ++i;
  return i;
}

}  // namespace

DbfControl* xbFieldSelect(int32_t handle, int16_t field) {
  if (xbSelectDbf(handle) < 0) return nullptr;
  DbfControl* d = xbCurrentDbf;
  if (field < 0 || field >= d->field_count) {
    xbLastError = kXbInvalidNumberOfFields;
    return nullptr;
  }
  return d;
}

int32_t xbCheckField(int32_t handle, int16_t field) {
  return xbFieldSelect(handle, field) ? kXbOk : xbLastError;
}

int32_t xbConvertGet(void* dest, int16_t field, int type) {
  const DbfField& f = xbCurrentDbf->fields[field];
  const uint8_t* text = xbCurrentDbf->record + f.offset;
  const uint32_t width = f.length;
  const bool blank = IsBlank(text, width);
  xbLastError = blank ? kXbStatusFieldBlank : kXbOk;
  uint8_t* out = static_cast<uint8_t*>(dest);

  switch (type) {
    case kXbTypeChar:
      memcpy(out, text, width);
      out[width] = '\0';
      break;
    case kXbTypeDate: {
      if (blank) {
        const char* blank_text = xbDateTemplate(xbDateFormat);
        if (blank_text) memcpy(out, blank_text, strlen(blank_text) + 1);
        break;
      }
      // A foreign file may declare a date field of another width: take at most its 8 digits.
      char digits[9];
      uint32_t n = width < 8 ? width : 8;
      memcpy(digits, text, n);
      digits[n] = '\0';
      int32_t y, m, d;
      int32_t rc = xbParseDate(&y, &m, &d, digits, kXbDateYMD8);
      if (rc != kXbOk) return rc < 0 ? rc : (xbLastError = kXbInvalidDate);
      char formatted[kXbDateTextMax];
      rc = xbFormatDate(formatted, xbDateFormat, y, m, d);
      if (rc < 0) return rc;
      memcpy(out, formatted, strlen(formatted) + 1);
      break;
    }
    case kXbTypeLogical:
      if (blank) {
        out[0] = '?';
        break;
      }
      if (int truth = xbLogicalTruth(text[0]); truth >= 0)
        out[0] = static_cast<uint8_t>(truth);
      else if (text[0] == '?')  // other dBase software stores "?" for a logical never set
        out[0] = '?';
      break;
    case kXbTypeMemo: {
      uint32_t block = blank ? 0 : xbMemoFieldBlock(f, xbCurrentDbf->record);
      memcpy(out, &block, sizeof block);
      break;
    }
    case kXbTypeNumber:
    case kXbTypeFloat: {
      double v = blank ? 0.0 : xbParseNumber(reinterpret_cast<const char*>(text), width);
      memcpy(out, &v, sizeof v);
      break;
    }
    default:
      break;
  }
  return xbLastError;
}

int32_t xbGetFieldText(int32_t handle, int16_t field, char* dest) {
  const DbfControl* d = xbFieldSelect(handle, field);
  if (!d) return xbLastError;
  const DbfField& f = d->fields[field];
  const uint8_t* text = d->record + f.offset;
  const uint32_t width = f.length;
  const bool blank = CopyField(reinterpret_cast<uint8_t*>(dest), text, width);
  dest[width] = '\0';
  if (blank) xbLastError = kXbStatusFieldBlank;
  return xbLastError;
}

const uint8_t* xbFieldBytes(int32_t handle, int16_t field, uint32_t* width) {
  const DbfControl* d = xbFieldSelect(handle, field);
  if (!d) return nullptr;
  const DbfField& f = d->fields[field];
  *width = f.length;
  return d->record + f.offset;
}

int32_t xbGetField(int32_t handle, int16_t field, void* dest) {
  const DbfControl* d = xbFieldSelect(handle, field);
  if (!d) return xbLastError;
  const DbfField& f = d->fields[field];
  if (f.type != kXbTypeNumber && f.type != kXbTypeFloat)
    return xbConvertGet(dest, field, static_cast<unsigned char>(f.type));
  // Numbers are right-aligned: the blank test and the parse share the walk over the leading
  // blanks.
  const uint8_t* text = d->record + f.offset;
  const uint32_t start = FirstNonBlank(text, f.length);
  double v = 0.0;
  if (start == f.length)
    xbLastError = kXbStatusFieldBlank;
  else
    v = xbParseNumber(reinterpret_cast<const char*>(text) + start, f.length - start);
  memcpy(dest, &v, sizeof v);
  return xbLastError;
}

int32_t xbGetFieldInfo(int32_t handle, int16_t field, FieldInfo* info) {
  const DbfControl* d = xbFieldSelect(handle, field);
  if (!d) return xbLastError;
  const DbfField& f = d->fields[field];
  memset(info->name, 0, sizeof info->name);
  memcpy(info->name, f.name, strnlen(f.name, sizeof info->name - 1));
  info->type = static_cast<unsigned char>(f.type);
  info->width = f.length;
  info->decimals = f.decimals;
  return kXbOk;
}
