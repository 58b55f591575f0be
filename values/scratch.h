// The file's scratch buffer: one growable work buffer per Drv_FCB for converted values, key values,
// position texts and messages. A value placed there is valid until the next use of the buffer on
// the same file. The conversions beneath the driver fill it, and so does the driver above them.
#ifndef XB_VALUES_SCRATCH_H_
#define XB_VALUES_SCRATCH_H_

#include <cstdint>

#include "abi/control_blocks.h"

// The file's work buffer of at least size bytes; null when it cannot grow. The first growth of a
// request not above the record length takes record length + 1 bytes.
char* drv_Scratch(Drv_FCB* fcb, int32_t size);

#endif  // XB_VALUES_SCRATCH_H_
