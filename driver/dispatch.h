// The dispatcher's work step, shared by the entry procedure (dbase3_entry.cc) and the dispatch of
// each operation to its work (dispatch.cc).
#ifndef XB_DRIVER_DISPATCH_H_
#define XB_DRIVER_DISPATCH_H_

#include <cstdint>

#include "driver/driver_api.h"

// Runs the operation of call: refuses what the operation table or remote mode refuses, answers a
// pending build query, then does the work. Returns the result code.
// Requires: the entry locks are held; call->fcb is set unless the operation is CLOSE or DETACH.
int32_t drv_Dispatch(Drv_Call* call, const OpInfo& info);

// A runtime text (pointer, length in the runtime's conventions) that holds nothing.
inline bool drv_TextEmpty(const char* text, int32_t length) {
  if (text == nullptr) return true;
  if (length == kZrNulTerminated) return text[0] == '\0';
  if (length == kZrLengthPrefixed) return static_cast<unsigned char>(text[0]) == 0;
  return length <= 0;
}

inline bool drv_IsOpen(const Drv_FCB* fcb) {
  return fcb != nullptr && (fcb->status & kStatusOpen) != 0;
}

#endif  // XB_DRIVER_DISPATCH_H_
