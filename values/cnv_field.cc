// Moving one declared field between the runtime record and the engine's record buffer.
//
// The DBF side is always text of the field's width; the runtime side is the declared type. Text
// fields of an OEM file are converted between code pages on the way (the runtime keeps ANSI).
#include <cstring>

#include "abi/runtime_errors.h"
#include "abi/runtime_objects.h"
#include "engine/values/xb_datenum.h"
#include "engine/values/xb_field.h"
#include "platform/platform.h"
#include "values/cnv.h"
#include "values/decl.h"
#include "values/scratch.h"

namespace {

// A runtime date: day, month, year (16-bit little-endian); all zero is no date.
constexpr int kDateDay = 0;
constexpr int kDateMonth = 1;
constexpr int kDateYear = 2;
constexpr int kDateBytes = 4;
constexpr int kDateDigits = 8;  // YYYYMMDD in a DBF date field
constexpr unsigned kMaxYear = 9999;
constexpr unsigned kMaxMonth = 12;
constexpr unsigned kMaxDay = 31;
constexpr int kValueRoom = 8;  // the widest value other than a string: a double

bool Skipped(const Drv_FLD* f) {
  return f->overlay != 0 || f->type == kZrTypeGroup || f->dbf_field < 0;
}

bool AllBlank(const char* text, int n) {
  for (int i = 0; i < n; ++i)
    if (text[i] != ' ') return false;
  return true;
}

int Digit(char c) {
  return static_cast<unsigned char>(c) - '0';
}

// The runtime date of eight DBF digits: each digit taken as it stands, as dBase readers do.
void DateFromDigits(const char* t, uint8_t* out) {
  int year = Digit(t[0]) * 1000 + Digit(t[1]) * 100 + Digit(t[2]) * 10 + Digit(t[3]);
  int month = Digit(t[4]) * 10 + Digit(t[5]);
  int day = Digit(t[6]) * 10 + Digit(t[7]);
  out[kDateDay] = static_cast<uint8_t>(day);
  out[kDateMonth] = static_cast<uint8_t>(month);
  out[kDateYear] = static_cast<uint8_t>(year & 0xFF);
  out[kDateYear + 1] = static_cast<uint8_t>((year >> 8) & 0xFF);
}

// The DBF text of a runtime date, clamped into what eight digits hold; no date is 8 blanks.
void DateToText(const uint8_t* in, char* out) {
  unsigned day = in[kDateDay];
  unsigned month = in[kDateMonth];
  unsigned year =
      static_cast<unsigned>(in[kDateYear]) | (static_cast<unsigned>(in[kDateYear + 1]) << 8);
  if (day == 0 && month == 0 && year == 0) {
    std::memset(out, ' ', kDateDigits);
    out[kDateDigits] = '\0';
    return;
  }
  if (year > kMaxYear) year = kMaxYear;
  if (month > kMaxMonth) month = kMaxMonth;
  if (day > kMaxDay) day = kMaxDay;
  unsigned v[kDateDigits] = {year / 1000, year / 100 % 10, year / 10 % 10, year % 10,
                             month / 10,  month % 10,      day / 10,       day % 10};
  for (int i = 0; i < kDateDigits; ++i) out[i] = static_cast<char>('0' + v[i]);
  out[kDateDigits] = '\0';
}

bool IsTextType(uint8_t letter) {
  return letter == 'M' || letter == 'D' || letter == 'L' || letter == 'N' || letter == 'F';
}

}  // namespace

int32_t cnv_ReadField(Drv_FCB* fcb, Drv_FLD* f, void** dest) {
  if (Skipped(f)) return kZrOk;
  // A character field read into a string is its bytes as they stand (an OEM file's turned into
  // ANSI), blank-padded to the string's size: straight from the record buffer, as every file-order
  // read moves every field.
  if (f->type == kZrTypeString && f->dbf_type == 'C' && *dest != nullptr) {
    uint32_t width = 0;
    const uint8_t* text = xbFieldBytes(fcb->dbf_handle, static_cast<int16_t>(f->dbf_field), &width);
    // Without the bytes, the reading below gives the error.
    if (text != nullptr) {
      // Matching gave the field the file's own width.
      if (f->dbf_width <= 0) width = 0;
      if (f->dbf_width > 0 && static_cast<uint32_t>(f->dbf_width) < width)
        width = static_cast<uint32_t>(f->dbf_width);
      const size_t size = f->size > 0 ? static_cast<size_t>(f->size) : 0;
      const size_t n = width < size ? width : size;
      char* out = static_cast<char*>(*dest);
      if (fcb->attributes & kFcbAttrOem) {
        plat_OemToAnsi(reinterpret_cast<const char*>(text), out, n);
      } else {
        std::memcpy(out, text, n);
      }
      if (n < size) std::memset(out + n, ' ', size - n);
      return kZrOk;
    }
  }
  int32_t width = f->dbf_width > 0 ? f->dbf_width : 0;
  int32_t room = (width > f->size ? width : f->size) + 1;
  if (room < kValueRoom + 1) room = kValueRoom + 1;
  // The text and, for a value other than a string, the value after it.
  char* buf = drv_Scratch(fcb, room + kValueRoom);
  if (buf == nullptr) return kZrErrNoMemory;
  int32_t rc = xbGetFieldText(fcb->dbf_handle, static_cast<int16_t>(f->dbf_field), buf);
  if (rc != 0 && rc != kXbStatusFieldBlank) return rc;
  // Matching gave the field the file's own width: the text is that many bytes, NULs included.
  int32_t have = width;
  char* value = buf;
  switch (f->type) {
    case kZrTypeString:
      if (f->dbf_type == 'C') {
        if (fcb->attributes & kFcbAttrOem) plat_OemToAnsi(buf, buf, static_cast<size_t>(have));
      } else if (!IsTextType(f->dbf_type)) {
        return kZrErrBadFieldType;
      }
      // A string wider than its DBF field reads blank after the DBF text.
      if (have < f->size) std::memset(buf + have, ' ', static_cast<size_t>(f->size - have));
      break;
    case kZrTypeDate: {
      value = buf + room;
      uint8_t date[kDateBytes] = {0, 0, 0, 0};
      if (have >= kDateDigits && !AllBlank(buf, kDateDigits)) DateFromDigits(buf, date);
      std::memcpy(value, date, kDateBytes);
      break;
    }
    case kZrTypeReal: {
      value = buf + room;
      double d = xbParseNumber(buf, static_cast<size_t>(have));
      std::memcpy(value, &d, sizeof d);
      break;
    }
    case kZrTypeLong: {
      value = buf + room;
      double d = xbParseNumber(buf, static_cast<size_t>(have));
      int32_t n = d >= 2147483647.0    ? INT32_MAX
                  : d <= -2147483648.0 ? INT32_MIN
                                       : static_cast<int32_t>(d);
      std::memcpy(value, &n, sizeof n);
      break;
    }
    case kZrTypeByte:
      break;  // the first character as it stands: a logical reads as "T", "F", "?" or blank
    default:
      return kZrErrBadFieldType;
  }
  if (*dest == nullptr) {
    *dest = value;
  } else {
    std::memcpy(*dest, value, static_cast<size_t>(f->size));
  }
  return kZrOk;
}

int32_t cnv_ReadFieldIntoRecord(Drv_FCB* fcb, Drv_FLD* f) {
  if (Skipped(f)) return kZrOk;
  if (fcb->record == nullptr || f->offset < 0 ||
      static_cast<int64_t>(f->offset) + f->size > fcb->record_length)
    return kZrErrBadFieldType;
  void* dest = fcb->record + f->offset;
  return cnv_ReadField(fcb, f, &dest);
}

int32_t cnv_WriteField(Drv_FCB* fcb, Drv_FLD* f) {
  if (Skipped(f)) return kZrOk;
  if (fcb->record == nullptr || f->offset < 0 ||
      static_cast<int64_t>(f->offset) + f->size > fcb->record_length)
    return kZrErrBadFieldType;
  int32_t width = f->dbf_width > 0 ? f->dbf_width : 0;
  int32_t room = width + 2 > kValueRoom ? width + 2 : kValueRoom;
  char* buf = drv_Scratch(fcb, room);
  if (buf == nullptr) return kZrErrNoMemory;
  const char* src = fcb->record + f->offset;
  int16_t field = static_cast<int16_t>(f->dbf_field);
  switch (f->type) {
    case kZrTypeString: {
      int32_t n = f->size < width ? f->size : width;
      if (f->dbf_type == 'C') {
        if (fcb->attributes & kFcbAttrOem) {
          plat_AnsiToOem(src, buf, static_cast<size_t>(n));
        } else {
          std::memcpy(buf, src, static_cast<size_t>(n));
        }
        if (n < width) std::memset(buf + n, ' ', static_cast<size_t>(width - n));
        return xbPutFieldRaw(fcb->dbf_handle, field, buf);
      }
      if (!IsTextType(f->dbf_type)) return decl_FieldError(f, kDeclErrName);
      std::memcpy(buf, src, static_cast<size_t>(n));
      buf[n] = '\0';
      return xbPutFieldText(fcb->dbf_handle, field, buf);
    }
    case kZrTypeDate:
      DateToText(reinterpret_cast<const uint8_t*>(src), buf);
      return xbPutFieldText(fcb->dbf_handle, field, buf);
    case kZrTypeReal:
    case kZrTypeByte:
    case kZrTypeLong:
      std::memcpy(buf, src, static_cast<size_t>(f->size));
      return xbPutField(fcb->dbf_handle, field, buf);
    default:
      return kZrErrBadFieldType;
  }
}

int32_t cnv_WriteFields(Drv_FCB* fcb) {
  for (int32_t i = 0; i < fcb->field_count; ++i) {
    int32_t rc = cnv_WriteField(fcb, &fcb->fields[i]);
    if (rc != 0 && rc != kXbStatusTextCut) return rc;
  }
  return kZrOk;
}
