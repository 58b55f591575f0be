// Locking and unlocking every open index of a FILE, for the whole-file LOCK and UNLOCK.
#include "driver/lck.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"

// Walks the keys of a FILE and locks or unlocks its open indexes, with kKcbIndexLocked marking
// those that are held. Locking passes over marked ones; a failure there releases all that are
// marked. Unlocking goes on past a failure, keeps that index marked and returns the first code.
int32_t lck_LockIndexes(Drv_FCB* fcb) {
  if (!fcb || !fcb->keys) return 0;
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    Drv_KCB& k = fcb->keys[i];
    if (!(k.index_flags & kKcbIndexOpen) || (k.index_flags & kKcbIndexLocked)) continue;
    int32_t rc = xbNdxLock(k.index_handle);
    if (rc < 0) {
      lck_UnlockIndexes(fcb);
      // Stored after the unlocking, so that the failed lock's code is what remains.
      xbLastError = rc;
      return rc;
    }
    k.index_flags |= kKcbIndexLocked;
  }
  return 0;
}

int32_t lck_UnlockIndexes(Drv_FCB* fcb) {
  if (!fcb || !fcb->keys) return 0;
  int32_t status = 0;
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    Drv_KCB& k = fcb->keys[i];
    if (!(k.index_flags & kKcbIndexOpen) || !(k.index_flags & kKcbIndexLocked)) continue;
    int32_t rc = xbNdxUnlock(k.index_handle);
    if (rc < 0) {
      if (status == 0) status = rc;
      continue;
    }
    k.index_flags = static_cast<uint8_t>(k.index_flags & ~kKcbIndexLocked);
  }
  return status;
}
