// Locking, write-back, cache size and closing of an open index.
#include "engine/ndx/ndx_internal.h"
#include "engine/xb_handles.h"

int32_t xbNdxLock(int32_t handle) {
  int32_t rc = xbSelectIndexFile(handle);
  if (rc < 0) return rc;
  NdxControl* c = xbCurrentIndex;
  if (!(c->flags & kNdxFlagShared) || c->lock_state == kNdxLocked) return 0;
  return ndx_LockIndex();
}

int32_t xbNdxUnlock(int32_t handle) {
  int32_t rc = xbSelectIndexFile(handle);
  if (rc < 0) return rc;
  if (!(xbCurrentIndex->flags & kNdxFlagShared)) return 0;
  return ndx_UnlockIndex();
}

int32_t xbNdxFlush(int32_t handle) {
  int32_t rc = xbSelectIndexFile(handle);
  if (rc < 0) return rc;
  NdxControl* c = xbCurrentIndex;
  if (c->flags & kNdxFlagWriteThrough) return xbFail(kNdxWarnWriteThrough);
  if (c->flags & kNdxFlagReadOnly) return xbFail(kXbReadOnly);
  xbCurrentTag = c->tags[0];
  if ((rc = ndx_WriteBackTag()) < 0) return rc;
  if (c->flags & kNdxFlagShared) {
    // The cache is not trusted once the lock is gone; dropping it here keeps the next read honest.
    c->tags[0]->top = -1;
    ndx_DiscardCleanPages();
  }
  return 0;
}

int32_t xbNdxBufferCount(int32_t handle, int32_t* count, int32_t get) {
  int32_t rc = xbSelectIndexFile(handle);
  if (rc < 0) return rc;
  if (!count) return xbFail(kXbNullParameter);
  NdxControl* c = xbCurrentIndex;
  xbCurrentTag = c->tags[0];
  if (get) {
    *count = static_cast<int32_t>(c->buffers_allocated);
    return 0;
  }
  if (c->flags & kNdxFlagWriteThrough) return 0;
  if (*count < static_cast<int32_t>(kNdxBuffersMinimum)) return xbFail(kXbInvalidCommand);
  c->buffers_limit = 0;
  uint32_t want = static_cast<uint32_t>(*count);
  if (want > c->buffers_allocated) {
    rc = ndx_AllocBuffers(want);
    if (rc > 0) {
      *count = static_cast<int32_t>(c->buffers_allocated);
      return xbFail(rc);
    }
    return 0;
  }
  if (want < c->buffers_allocated) {
    if ((rc = ndx_ShrinkBuffers(want)) < 0) return rc;
    if (c->tags[0]) c->tags[0]->top = -1;
  }
  return 0;
}

int32_t xbNdxClose(int32_t handle) {
  int32_t rc = xbSelectIndexFile(handle);
  if (rc < 0) return rc;
  NdxControl* c = xbCurrentIndex;
  xbCurrentTag = c->tags[0];
  int32_t status = 0;
  if (c->tags[0]) {
    bool locked_here = false;
    if (c->modified && (c->flags & kNdxFlagShared) && c->lock_state != kNdxLocked) {
      if ((rc = ndx_LockIndex()) < 0) return rc;
      locked_here = true;
    }
    if (!(c->flags & kNdxFlagWriteThrough) && !(c->flags & kNdxFlagReadOnly))
      status = ndx_WriteBackTag();
    if (status < 0) {
      if (locked_here) ndx_UnlockIndex();
      return xbFail(status);
    }
  }
  ndx_Discard(handle);
  xbLastError = 0;
  return 0;
}

void ndx_Discard(int32_t handle) {
  if (xbSelectIndexFile(handle) < 0) return;
  NdxControl* c = xbCurrentIndex;
  ndx_FreeControl(c);
  xbCurrentIndex = nullptr;
  xbCurrentTag = nullptr;
  xbReleaseHandle(handle & 0xFFFF, nullptr);
}

int32_t ndx_CloseProc(int32_t handle) {
  return xbNdxClose(handle);
}
