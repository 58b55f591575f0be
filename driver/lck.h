// The driver's locking procedures: the timed hold of the current record and the locks of a FILE's
// memo file and indexes, built on the engine's lock operations. Each returns 0 or an engine code.
#ifndef XB_DRIVER_LCK_H_
#define XB_DRIVER_LCK_H_

#include <cstdint>

#include "abi/control_blocks.h"

// Holding the record about to be read.
int32_t lck_HoldBegin(Drv_FCB* fcb);
int32_t lck_HoldEnd(Drv_FCB* fcb, int32_t read_succeeded);
int32_t lck_ReleaseHeld(Drv_FCB* fcb);

// The memo file and the indexes of a locked FILE.
int32_t lck_LockMemo(Drv_FCB* fcb);
int32_t lck_UnlockMemo(Drv_FCB* fcb);
int32_t lck_LockIndexes(Drv_FCB* fcb);
int32_t lck_UnlockIndexes(Drv_FCB* fcb);

#endif  // XB_DRIVER_LCK_H_
