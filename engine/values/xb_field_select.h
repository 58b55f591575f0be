// Selection for field access: the data-file handle and the field number checked in one step.
//
// Field access selects its handle on every call, as every engine operation does; this is the
// shared, call-free form of that selection for the get and put procedures of field access.
//
// Threads: as the engine's operations, one thread at a time.
#ifndef XB_VALUES_XB_FIELD_SELECT_H_
#define XB_VALUES_XB_FIELD_SELECT_H_

#include <cstdint>

struct DbfControl;

// Selects the handle as the current data file and checks the field number: the control block,
// with xbLastError 0; or null, with xbLastError kXbInvalidHandleNumber or
// kXbInvalidNumberOfFields.
DbfControl* xbFieldSelect(int32_t handle, int16_t field);

// The truth a logical field's letter, or the runtime's 1 or 0, stands for: 1 for T, t, Y, y and
// 1; 0 for F, f, N, n and 0; -1 for anything else (a blank, "?", or a byte that is no truth).
inline int xbLogicalTruth(uint8_t c) {
  switch (c) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
    case 1:
      return 1;
    case 'F':
    case 'f':
    case 'N':
    case 'n':
    case 0:
      return 0;
    default:
      return -1;
  }
}

#endif  // XB_VALUES_XB_FIELD_SELECT_H_
