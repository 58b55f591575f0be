// What every key change does first and last: the read-only and lock rules, and the state an
// operation leaves behind.
#include "engine/ndx/ndx_internal.h"

int32_t ndx_BeginChange(bool* locked_here) {
  NdxControl* c = xbCurrentIndex;
  *locked_here = false;
  if (c->flags & kNdxFlagReadOnly) return xbFail(kXbReadOnly);
  if (c->flags & kNdxFlagDamaged) return xbFail(kXbFileCorrupted);
  if ((c->flags & kNdxFlagShared) && c->lock_state != kNdxLocked) {
    if (!(c->flags & kNdxFlagLockOnDemand)) return xbFail(kXbMustLockFirst);
    int32_t rc = ndx_LockIndex();
    if (rc < 0) return rc;
    *locked_here = true;
  }
  return ndx_MarkChanging();
}

int32_t ndx_BeginKeyChange(int32_t handle, const void* key, bool* locked_here) {
  *locked_here = false;
  int32_t rc = xbSelectIndex(handle);
  if (rc < 0) return rc;
  if (!key) return xbFail(kXbNullParameter);
  // Only a change that was begun has tag state to reset.
  if ((rc = ndx_BeginChange(locked_here)) < 0) return ndx_EndChange(rc, *locked_here);
  ndx_BeginUndo();
  return 0;
}

int32_t ndx_EndChange(int32_t status, bool locked_here) {
  NdxTag* t = xbCurrentTag;
  if (status >= 0 && t->top >= 0) {
    int32_t rc = ndx_ReturnEntry(nullptr, nullptr);
    if (rc < 0) status = rc;
  }
  // Writes that waited for the change's end go now, journalled when they are more than one.
  if (status >= 0 && ndx_Deferring()) {
    int32_t rc = ndx_FlushChange();
    if (rc < 0) status = rc;
  }
  // A shared writer's changes reach the file at the unlock; should they not all get there, or
  // should the lock not go, the change fails as a whole like any other.
  if (locked_here && status >= 0) {
    int32_t rc = ndx_UnlockIndex();
    if (rc < 0) status = rc;
    locked_here = xbCurrentIndex->lock_state == kNdxLocked;
  }
  if (status < 0) {
    int32_t rc = ndx_RestoreUndo();
    if (rc < 0) status = rc;
    // What was put back reaches the file before the lock goes, as the change would have.
    if (locked_here) {
      xbLastError = 0;
      ndx_UnlockIndex();
    }
  }
  // In the file or undone: the journal's record is spent.
  ndx_SpendJournal();
  ndx_EndUndo();
  if (status < 0 || t->top < 0) {
    t->top = -1;
    t->has_saved = 0;
  }
  ndx_DropTagPages();
  if (status < 0) return xbFail(status);
  xbLastError = status;
  return status;
}
