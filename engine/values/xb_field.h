// Engine-level field access: values in and out of the selected data file's record buffer.
//
// Every field of a dBase III record is text of a fixed width at a fixed offset of the record buffer
// that the data file's control block owns. These procedures select a data-file handle, check the
// field number, and move a field between that buffer and a value chosen by a type letter: text
// ("C"), a date text in the engine's current date format ("D"), a logical byte ("L"), a 32-bit memo
// block number ("M") or a double ("N", "F"). They own no memory; a blank field is reported by the
// status 212, which callers treat as success. The key-expression evaluator, the record access and
// the driver's conversions are built on them.
//
// Threads: one thread at a time. The engine's state (the handle table and the current files, the
// lock list, xbLastError, the expression registry) is process-wide and unguarded: a program that
// calls the engine from several threads lets one in at a time, as the driver does under its entry
// lock.
#ifndef XB_VALUES_XB_FIELD_H_
#define XB_VALUES_XB_FIELD_H_

#include <cstdint>

// Statuses (positive: not failures).
constexpr int32_t kXbStatusTextCut = 205;     // a text was cut to the field width
constexpr int32_t kXbStatusFieldBlank = 212;  // the field holds only blanks

// Type letters of xbConvertGet and xbConvertPut.
constexpr int kXbTypeChar = 'C';     // text of the field width
constexpr int kXbTypeDate = 'D';     // date text in xbDateFormat
constexpr int kXbTypeLogical = 'L';  // one byte: 1, 0 or '?'
constexpr int kXbTypeMemo = 'M';     // uint32_t block number
constexpr int kXbTypeNumber = 'N';   // double
constexpr int kXbTypeFloat = 'F';    // double

// The description of one field of an open data file.
struct FieldInfo {
  char name[12];  // 11 characters and a NUL
  int type;       // the type letter
  int width;
  int decimals;
};

// Room a destination of xbGetField needs for a field of this width: the width and a NUL, and at
// least a formatted date or a double.
constexpr int xbFieldValueRoom(int width) {
  return width + 1 > 12 ? width + 1 : 12;
}

// Field access by field number (0-based) on a data-file handle. Each selects the handle as the
// current data file and returns its result, which it also leaves in xbLastError: 0, a status, or
// kXbInvalidHandleNumber / kXbInvalidNumberOfFields / a conversion error.
int32_t xbCheckField(int32_t handle, int16_t field);
// dest receives the width characters and a NUL (width + 1 bytes).
int32_t xbGetFieldText(int32_t handle, int16_t field, char* dest);
// The field's width bytes where they stand in the record buffer, to copy from at once; null (and
// the error) when the handle or the field number is not one. Valid until the next read or write.
const uint8_t* xbFieldBytes(int32_t handle, int16_t field, uint32_t* width);
// Converted by the field's own type letter; dest holds xbFieldValueRoom(width) bytes.
int32_t xbGetField(int32_t handle, int16_t field, void* dest);
int32_t xbGetFieldInfo(int32_t handle, int16_t field, FieldInfo* info);
// Copies exactly the field's width bytes from src, no conversion, no padding.
int32_t xbPutFieldRaw(int32_t handle, int16_t field, const void* src);
// Stores a NUL-terminated text left-aligned and blank-filled, whatever the field's type.
int32_t xbPutFieldText(int32_t handle, int16_t field, const char* text);
// Converts value by the field's own type letter (text for C and D, a byte for L, a uint32_t for M,
// a double for N and F).
int32_t xbPutField(int32_t handle, int16_t field, const void* value);

// Conversions on the current data file (xbCurrentDbf) for an already checked field number.
int32_t xbConvertGet(void* dest, int16_t field, int type);
int32_t xbConvertPut(const void* value, int16_t field, int type);

#endif  // XB_VALUES_XB_FIELD_H_
