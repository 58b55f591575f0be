// Creating a data file: checks of the field list and the header, descriptors and terminator.
#include <cstring>

#include "engine/dbf.h"
#include "engine/xb_file.h"

namespace {

int32_t Fail(int32_t code) {
  xbLastError = code;
  return code;
}

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// `strict` applies the limits of a new file; without it any layout that open accepts is written
// as it stands (a pack re-creates foreign files with wide character fields or float fields).
int32_t CreateFile(const char* name, int32_t field_count, CreateFieldEntry* fields,
                   uint32_t selector, bool strict) {
  xbLastError = 0;
  if (field_count <= 0 || (strict && field_count > kDbfMaxCreateFields) || field_count > 2000) {
    return Fail(kXbInvalidNumberOfFields);
  }
  if (!name || !fields) return Fail(kXbNullParameter);
  bool pack_flag = (selector & kDbfCreatePackFlag) != 0;
  uint32_t sel = selector & ~kDbfCreatePackFlag;
  if (sel != kDbfSelectorStandard && sel != kDbfSelectorSlotTerminator) return Fail(kXbBadVersion);

  uint8_t version = kDbfVersionPlain;
  uint32_t reclen = 1;
  for (int32_t i = 0; i < field_count; ++i) {
    CreateFieldEntry* f = &fields[i];
    size_t n = strnlen(f->name, sizeof f->name);
    if (n == 0 || n > kDbfDescNameLength) return Fail(kXbFieldNameInvalid);
    for (size_t k = 0; k < n; ++k) f->name[k] = Upper(f->name[k]);
    char type = Upper(char(f->type));
    f->type = type;
    switch (type) {
      case 'C':
        if (f->length < 1 || f->length > (strict ? 254 : 65534)) return Fail(kXbBadFieldLength);
        f->decimals = 0;
        break;
      case 'D':
        f->length = 8;
        f->decimals = 0;
        break;
      case 'L':
        f->length = 1;
        f->decimals = 0;
        break;
      case 'M':
        f->length = 10;
        f->decimals = 0;
        version = kDbfVersionMemo;
        break;
      case 'F':
        if (strict) return Fail(kXbInvalidFieldType);
        [[fallthrough]];
      case 'N':
        if (f->length < 1 || f->length > (strict ? 19 : 255)) return Fail(kXbBadFieldLength);
        if (f->decimals < 0 || f->decimals > 255 ||
            (strict && f->decimals > 0 && (f->decimals > f->length - 2 || f->decimals > 15))) {
          return Fail(kXbBadDecimals);
        }
        break;
      default:
        return Fail(kXbInvalidFieldType);
    }
    reclen += uint32_t(f->length);
    if (reclen > (strict ? kDbfMaxCreateRecordLength : 0xFFFFu))
      return Fail(kXbInvalidRecordLength);
  }

  uint32_t n = uint32_t(field_count);
  uint32_t header_length = sel == kDbfSelectorSlotTerminator ? 32 * n + 64 : 32 * n + 33;
  if (header_length > 0xFFFF) return Fail(kXbHeaderLengthError);
  uint32_t total = header_length + 1;
  uint8_t* buf = nullptr;
  if (xbAllocT(&buf, total) < 0) return xbLastError;

  int32_t y = 0, m = 0, d = 0, wd = 0;
  xbToday(&y, &m, &d, &wd);
  buf[kDbfOffVersion] = version;
  buf[kDbfOffYear] = uint8_t(y - 1900);
  buf[kDbfOffMonth] = uint8_t(m);
  buf[kDbfOffDay] = uint8_t(d);
  Put16(buf + kDbfOffHeaderLength, header_length);
  Put16(buf + kDbfOffRecordLength, reclen);
  if (pack_flag) buf[kDbfOffPackFlag] = 1;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* s = buf + kDbfHeaderSize + i * kDbfDescriptorSize;
    const CreateFieldEntry* f = &fields[i];
    std::memcpy(s + kDbfDescOffName, f->name, strnlen(f->name, kDbfDescNameLength));
    s[kDbfDescOffType] = uint8_t(f->type);
    s[kDbfDescOffLength] = uint8_t(f->length);
    s[kDbfDescOffDecimals] =
        uint8_t(f->type == 'C' ? uint32_t(f->length) >> 8 : uint32_t(f->decimals));
  }
  buf[kDbfHeaderSize + n * kDbfDescriptorSize] = kDbfTerminator;  // the rest of a slot terminator is 0
  buf[header_length] = kDbfEndMarker;

  PlatHandle h = kPlatInvalidHandle;
  if (xbFileCreate(&h, name) >= 0) {
    if (xbFileWrite(h, buf, total, 0) < 0) {
      int32_t rc = xbLastError;
      xbFileClose(h);
      xbLastError = rc;
    } else {
      xbFileClose(h);
    }
  }
  xbFree(buf);
  return xbLastError;
}

}  // namespace

int32_t xbDbfCreate(const char* name, int32_t field_count, CreateFieldEntry* fields,
                    uint32_t selector) {
  return CreateFile(name, field_count, fields, selector, true);
}

int32_t xbDbfCreateLayout(const char* name, int32_t field_count, CreateFieldEntry* fields,
                          uint32_t selector) {
  return CreateFile(name, field_count, fields, selector, false);
}
