// Locking, write-back, cache size and closing of an open index, and the changing mark.
#include "engine/ndx/ndx_internal.h"
#include "engine/xb_handles.h"

// The changing mark. The first change of an exclusive writer puts the mark in header byte 22 and
// makes it durable before any page of the change can reach the file (pages are written at
// eviction, write-back or at once, always after this); a flush or close that has every page in
// the file takes it away again. A writer that stops in between (killed, crashed, or its write-back
// failed) leaves the mark, and the next open refuses the index until it is rebuilt: a tree whose
// pages reached the disk in cache order, not tree order, can lose keys in ways no check of a page
// sees. An index without the mark is byte for byte what it would be without this.
//
// Shared writers are not marked. They change the index only under its lock and write every page
// back before they give the lock up (at once in write-through mode, else at unlock), so the file
// is whole whenever no process holds the lock; and one byte cannot say which of several writers
// is still changing: the first to close would clear it under the others, and other programs that
// share the file never set it.
int32_t ndx_MarkChanging() {
  NdxControl* c = xbCurrentIndex;
  if (c->changing != kNdxMarkNone || (c->flags & (kNdxFlagShared | kNdxFlagReadOnly))) return 0;
  int32_t rc = xbFileWriteAt(c->file, kNdxHdrChanging, &kNdxChangingMark, 1, 0);
  if (rc < 0) return xbFail(rc);
  // Written, if perhaps not durable: a clean close takes it away again.
  c->changing = kNdxMarkOurs;
  rc = xbFileCommit(c->file);
  return rc < 0 ? xbFail(rc) : 0;
}

namespace {

// Requires: every change of the index is in the file (written back, or written through).
int32_t ClearChanging() {
  NdxControl* c = xbCurrentIndex;
  if (c->changing != kNdxMarkOurs) return 0;
  int32_t rc = 0;
  // The pages are durable before the mark goes. A write-back has committed them; only pages
  // written through without a flush after each may still be in the system's buffers.
  if ((c->flags & kNdxFlagWriteThrough) && !(c->flags & kNdxFlagFlushEach))
    rc = xbFileCommit(c->file);
  // The mark's going is not committed: should it not reach the disk, the index is rebuilt for
  // nothing, which costs less than a third commit in every session of changes.
  constexpr uint8_t kNoMark = 0;
  if (rc >= 0) rc = xbFileWriteAt(c->file, kNdxHdrChanging, &kNoMark, 1, 0);
  if (rc < 0) return xbFail(rc);
  c->changing = kNdxMarkNone;
  return 0;
}

}  // namespace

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
  if (c->flags & kNdxFlagWriteThrough) {
    // Nothing to write back, but a changing mark of ours goes: every page is in the file.
    if ((rc = ClearChanging()) < 0) return rc;
    return xbFail(kNdxWarnWriteThrough);
  }
  if (c->flags & kNdxFlagReadOnly) return xbFail(kXbReadOnly);
  xbCurrentTag = c->tags[0];
  if ((rc = ndx_WriteBackTag()) < 0) return rc;
  if ((rc = ClearChanging()) < 0) return rc;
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
  if (get == kNdxBufferGet) {
    *count = static_cast<int32_t>(c->buffers_allocated);
    return 0;
  }
  if (c->flags & kNdxFlagWriteThrough) return 0;
  if (*count < static_cast<int32_t>(kNdxBuffersMinimum)) return xbFail(kXbInvalidCommand);
  uint32_t want = static_cast<uint32_t>(*count);
  if (get == kNdxBufferAtLeast) {
    if (want <= c->buffers_allocated) return 0;
    if (c->buffers_limit != 0 && c->buffers_limit < want) c->buffers_limit = want;
  } else {
    c->buffers_limit = 0;
  }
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
    if (status >= 0) status = ClearChanging();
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
