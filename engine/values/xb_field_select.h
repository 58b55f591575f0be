// Selection for field access: the data-file handle and the field number checked in one step.
//
// Field access selects its handle on every call, as every engine operation does; this is the
// shared, call-free form of that selection for the get and put procedures of field access.
#ifndef XB_VALUES_XB_FIELD_SELECT_H_
#define XB_VALUES_XB_FIELD_SELECT_H_

#include <cstdint>

struct DbfControl;

// Selects the handle as the current data file and checks the field number: the control block,
// with xbLastError 0; or null, with xbLastError kXbInvalidHandleNumber or
// kXbInvalidNumberOfFields.
DbfControl* xbFieldSelect(int32_t handle, int16_t field);

#endif  // XB_VALUES_XB_FIELD_SELECT_H_
