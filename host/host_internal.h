// State of the runtime stand-in shared between its own files and not seen by drivers: the active
// driver entry and the process-wide logs that tests read through zr_api.h.
#ifndef XB_HOST_HOST_INTERNAL_H_
#define XB_HOST_HOST_INTERNAL_H_

#include <cstdint>
#include <string>

#include "abi/runtime_objects.h"

namespace zr_internal {

ZrDriverEntry CurrentDriver();
// Texts on the calling thread's string stack.
int32_t StackSize();

}  // namespace zr_internal

#endif  // XB_HOST_HOST_INTERNAL_H_
