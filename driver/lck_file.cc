// LOCK and UNLOCK of a FILE's memo file.
#include <cstdint>

#include "driver/lck.h"
#include "engine/memo.h"

namespace {

// The engine handle of the FILE's memo file is kept in the member after the open flags.
int32_t MemoHandle(const Drv_FCB* fcb) {
  return fcb->memo_handle;
}

bool HasOpenMemo(const Drv_FCB* fcb) {
  return fcb->memo_count > 0 && (fcb->driver_flags & kDrvMemoOpen) && MemoHandle(fcb) >= 0;
}

}  // namespace

int32_t lck_LockMemo(Drv_FCB* fcb) {
  if (!HasOpenMemo(fcb)) return 0;
  int32_t rc = xbMemoLock(MemoHandle(fcb));
  return rc < 0 ? rc : 0;
}

int32_t lck_UnlockMemo(Drv_FCB* fcb) {
  if (!HasOpenMemo(fcb)) return 0;
  int32_t rc = xbMemoUnlock(MemoHandle(fcb));
  return rc < 0 ? rc : 0;
}
