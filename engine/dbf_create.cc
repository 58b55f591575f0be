// Creating a data file: checks of the field list and the header, descriptors and terminator.
#include <cstring>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/xb_coding.h"
#include "engine/xb_file.h"

namespace {

// Maps only ASCII a to z, whatever the locale; other bytes pass unchanged.
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// `strict` applies the limits of a new file; without it any layout that open accepts is written
// as it stands (a pack re-creates foreign files with wide character fields or float fields).
int32_t CreateFile(const char* name, int32_t field_count, CreateFieldEntry* fields,
                   uint32_t selector, bool strict) {
  // The last line returns xbLastError, so an error left by an earlier call has to be cleared here.
  xbLastError = 0;
  // The cap of 2000 also holds without `strict`: it gives a header of at most 32 * 2000 + 64 =
  // 64064 bytes, which fits the 16-bit length field.
  if (field_count <= 0 || (strict && field_count > kDbfMaxCreateFields) || field_count > 2000) {
    return xbFail(kXbInvalidNumberOfFields);
  }
  if (!name || !fields) return xbFail(kXbNullParameter);
  bool pack_flag = (selector & kDbfCreatePackFlag) != 0;
  const uint8_t language =
      static_cast<uint8_t>((selector & kDbfCreateLanguageMask) >> kDbfCreateLanguageShift);
  // With the pack flag and language bits removed, what is left must equal one of the two selectors
  // exactly, so any stray bit is refused.
  uint32_t sel = selector & ~(kDbfCreatePackFlag | kDbfCreateLanguageMask);
  if (sel != kDbfSelectorStandard && sel != kDbfSelectorSlotTerminator)
    return xbFail(kXbBadVersion);

  uint8_t version = kDbfVersionPlain;
  // Starts at 1 for the deletion flag byte that precedes the fields of every record.
  uint32_t reclen = 1;
  for (int32_t i = 0; i < field_count; ++i) {
    // The caller's entries are normalised in place (upper-case name and type, fixed lengths,
    // zeroed decimals), and those changes stay even when a later field is refused.
    CreateFieldEntry* f = &fields[i];
    size_t n = strnlen(f->name, sizeof f->name);
    if (n == 0 || n > kDbfDescNameLength) return xbFail(kXbFieldNameInvalid);
    for (size_t k = 0; k < n; ++k) f->name[k] = Upper(f->name[k]);
    char type = Upper(static_cast<char>(f->type));
    f->type = type;
    switch (type) {
      case 'C':
        if (f->length < 1 || f->length > (strict ? 254 : 65534)) return xbFail(kXbBadFieldLength);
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
        if (strict) return xbFail(kXbInvalidFieldType);
        [[fallthrough]];
      case 'N':
        if (f->length < 1 || f->length > (strict ? 19 : 255)) return xbFail(kXbBadFieldLength);
        // A new file needs room for a digit and the point: length 10 allows 8 decimals, length 2
        // allows none, and length 19 is held to 15.
        if (f->decimals < 0 || f->decimals > 255 ||
            (strict && f->decimals > 0 && (f->decimals > f->length - 2 || f->decimals > 15))) {
          return xbFail(kXbBadDecimals);
        }
        break;
      default:
        return xbFail(kXbInvalidFieldType);
    }
    reclen += static_cast<uint32_t>(f->length);
    // Tested after each field, so the sum stays far from 32-bit overflow and the later cast to 16
    // bits loses nothing.
    if (reclen > (strict ? kDbfMaxCreateRecordLength : 0xFFFFu))
      return xbFail(kXbInvalidRecordLength);
  }

  uint32_t n = static_cast<uint32_t>(field_count);
  // For 3 fields this is 129 bytes with a one-byte terminator, or 160 when the terminator fills a
  // whole 32-byte slot.
  uint32_t header_length = sel == kDbfSelectorSlotTerminator ? 32 * n + 64 : 32 * n + 33;
  if (header_length > 0xFFFF) return xbFail(kXbHeaderLengthError);
  // The extra byte is the end marker, which directly follows the header as there are no records
  // yet.
  uint32_t total = header_length + 1;
  uint8_t* buf = nullptr;
  if (xbAllocT(&buf, total) < 0) return xbLastError;

  int32_t y = 0, m = 0, d = 0, wd = 0;
  xbToday(&y, &m, &d, &wd);
  buf[kDbfOffVersion] = version;
  buf[kDbfOffYear] = static_cast<uint8_t>(y - 1900);
  buf[kDbfOffMonth] = static_cast<uint8_t>(m);
  buf[kDbfOffDay] = static_cast<uint8_t>(d);
  xbPutLe16(buf + kDbfOffHeaderLength, static_cast<uint16_t>(header_length));
  xbPutLe16(buf + kDbfOffRecordLength, static_cast<uint16_t>(reclen));
  if (pack_flag) buf[kDbfOffPackFlag] = 1;
  buf[kDbfOffLanguage] = language;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* s = buf + kDbfHeaderSize + i * kDbfDescriptorSize;
    const CreateFieldEntry* f = &fields[i];
    std::memcpy(s + kDbfDescOffName, f->name, strnlen(f->name, kDbfDescNameLength));
    s[kDbfDescOffType] = static_cast<uint8_t>(f->type);
    s[kDbfDescOffLength] = static_cast<uint8_t>(f->length);
    // A character field keeps the high byte of its length here: 300 is stored as 44 in the length
    // byte and 1 in this one.
    s[kDbfDescOffDecimals] =
        static_cast<uint8_t>(f->type == 'C' ? static_cast<uint32_t>(f->length) >> 8
                                            : static_cast<uint32_t>(f->decimals));
  }
  buf[kDbfHeaderSize + n * kDbfDescriptorSize] =
      kDbfTerminator;  // the rest of a slot terminator is 0
  buf[header_length] = kDbfEndMarker;

  PlatHandle h = kPlatInvalidHandle;
  // The file is created only once every check has passed and the whole image is built, so a
  // refused field list leaves an existing file untouched.
  if (xbFileCreate(&h, name) >= 0) {
    int32_t rc = xbFileWrite(h, buf, total, 0);
    xbFileClose(h);
    // Closing may change xbLastError, so the write's failure is put back as the one reported.
    if (xbFailed(rc)) xbLastError = rc;
  }
  xbFree(buf);
  return xbLastError;
}

}  // namespace

int32_t xbDbfCreate(const char* name, int32_t field_count, CreateFieldEntry* fields,
                    uint32_t selector) {
  return CreateFile(name, field_count, fields, selector, true);
}

// Same path with the wider limits: a type F field or a character field of 300 bytes passes here
// and is refused by xbDbfCreate.
int32_t xbDbfCreateLayout(const char* name, int32_t field_count, CreateFieldEntry* fields,
                          uint32_t selector) {
  return CreateFile(name, field_count, fields, selector, false);
}
