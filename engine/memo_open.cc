// Memo files: create, open, close, the header re-read and the memo lock.
#include <cstring>

#include "engine/memo.h"
#include "engine/memo_control.h"
#include "engine/xb_coding.h"
#include "engine/xb_handles.h"

namespace {

constexpr uint32_t kHeaderReadLength = 24;

}  // namespace

int32_t xbMemoCreate(const char* name, int32_t block_factor, int32_t selector) {
  (void)selector;  // one memo format: the selector only names it
  xbLastError = kXbOk;
  if (block_factor < kXbMemoFactorMin || block_factor > kXbMemoFactorMax) {
    return xbFail(kXbInvalidPageSizeInBlocks);
  }
  PlatHandle h = kPlatInvalidHandle;
  if (xbFileCreate(&h, name) < 0) return xbLastError;
  uint8_t block0[kXbMemoBlockSize + 1];
  memset(block0, 0, sizeof block0);
  xbPutLe32(block0, 1);
  block0[kXbMemoBlockSize] = kXbMemoEndByte;
  int32_t rc = xbFileWrite(h, block0, 4, 0);
  if (!xbFailed(rc)) rc = xbFileWrite(h, block0 + 4, kXbMemoBlockSize - 4, 0);
  if (!xbFailed(rc)) rc = xbFileWrite(h, block0 + kXbMemoBlockSize, 1, 0);
  xbFileClose(h);
  return xbKeepFirstError(rc);
}

int32_t xbMemoRereadHeader(MemoControl* m) {
  uint8_t head[4];
  if (xbFileSeek(m->file, 0) < 0) return xbLastError;
  if (xbFileRead(m->file, head, sizeof head) < 0) return xbLastError;
  m->next_free = xbGetLe32(head);
  uint32_t size = 0;
  if (xbFileSize(m->file, &size) < 0) return xbLastError;
  m->block_count = size / kXbMemoBlockSize;
  if (m->block_count < 1) m->block_count = 1;
  return xbLastError;
}

int32_t xbMemoOpen(int32_t* handle, const char* name, uint32_t mode) {
  xbCloseHandlers[kXbKindMemo] = xbMemoClose;
  xbLastError = kXbOk;
  *handle = kXbNoHandle;
  // A pack cut short is finished (or undone) first, so the file opened matches its data file.
  if (name && *name && xbMemoFinishPack(name) < 0) return xbLastError;
  void* block = nullptr;
  int32_t slot = kXbNoHandle;
  if (xbAllocHandle(&slot, kXbKindMemo, &block) < 0) return xbLastError;
  MemoControl* m = static_cast<MemoControl*>(block);
  xbCurrentMemo = m;
  m->file = kPlatInvalidHandle;

  if (mode & kXbModeLockOnDemand) mode |= kXbModeWriteThrough | kXbModeShared;
  if (mode & kXbModeReadOnly) mode &= ~kXbModeLockOnDemand;
  uint32_t selector = mode & 0xFF;
  if (selector == 0) selector = 1;
  uint32_t size = 0;
  uint8_t head[kHeaderReadLength];
  size_t name_len = name ? strlen(name) : 0;

  if (selector != 1) {
    xbLastError = kXbBadVersion;
  } else if (!name || !*name) {
    xbLastError = kXbInvalidFilename;
  } else if (xbFileOpen(&m->file, name, mode, &m->flags) >= 0) {
    m->selector = static_cast<uint8_t>(selector);
    m->commit = !(mode & kXbModeWriteThrough) ? 0
                : (mode & kXbModeCommitAtEnd) ? kXbCommitLater
                                              : 1;
    m->flags |= kXbMemoFlagUnbuffered;
    if ((mode & kXbModeLockOnDemand) && (m->flags & kXbMemoFlagShared))
      m->flags |= kXbMemoFlagLockOnDemand;
    if (m->flags & kXbMemoFlagShared) m->flags |= kXbMemoFlagHeaderStale;
    if (xbFileSize(m->file, &size) >= 0) {
      if (size < kXbMemoBlockSize) {
        xbLastError = kXbFileNotInMemoFormat;
      } else if (xbFileSeek(m->file, 0) >= 0 && xbFileRead(m->file, head, sizeof head) >= 0) {
        m->next_free = xbGetLe32(head);
        m->block_size = kXbMemoBlockSize;
        m->block_count = size / kXbMemoBlockSize;
        if (m->block_count < 1) m->block_count = 1;
        // The name is kept whole, however long, so that a pack can rebuild names from it.
        void* copy = nullptr;
        if (xbAlloc(&copy, name_len + 1) >= 0 && copy) {
          memcpy(copy, name, name_len + 1);
          m->name = static_cast<char*>(copy);
        }
      }
    }
  }

  if (xbLastError < 0) {
    int32_t rc = xbLastError;
    if (m->file != kPlatInvalidHandle) xbFileClose(m->file);
    if (m->name) xbFree(m->name);
    m->name = nullptr;
    xbReleaseHandle(slot, handle);  // also forgets it as the current memo file
    xbLastError = rc;
    return rc;
  }
  *handle = slot;
  return xbLastError;
}

int32_t xbMemoClose(int32_t handle) {
  if (xbSelectMemo(handle) < 0) return xbLastError;
  MemoControl* m = xbCurrentMemo;
  if (m->lock_state == kXbMemoLocked) xbMemoUnlock(handle);
  int32_t rc = kXbOk;
  if (m->file != kPlatInvalidHandle && xbFileClose(m->file) < 0) rc = xbLastError;
  m->file = kPlatInvalidHandle;
  if (m->name) xbFree(m->name);
  m->name = nullptr;
  xbReleaseHandle(handle, nullptr);  // also forgets it as the current memo file
  xbLastError = rc;
  return rc;
}

int32_t xbMemoNextBlock(int32_t handle, uint32_t* block) {
  const auto* m = static_cast<const MemoControl*>(xbHandleBlock(handle, kXbKindMemo));
  if (!m) return kXbInvalidHandleNumber;
  if (!block) return kXbNullParameter;
  *block = m->next_free;
  return kXbOk;
}

int32_t xbMemoLock(int32_t handle) {
  if (xbSelectMemo(handle) < 0) return xbLastError;
  MemoControl* m = xbCurrentMemo;
  if (!(m->flags & kXbMemoFlagShared) || m->lock_state == kXbMemoLocked) return xbLastError;
  if (xbLockRegion(m->file, 0, kXbMemoLockOffset, kXbMemoLockLength) < 0) return xbLastError;
  m->lock_state = kXbMemoLocked;
  if (xbMemoRereadHeader(m) >= 0) {
    m->flags &= ~kXbMemoFlagHeaderStale;
    return xbLastError;
  }
  // A lock whose header cannot be read is of no use to the caller, who sees a failure and will
  // not unlock: keeping it would shut every other program out of the memo file until close.
  int32_t rc = xbLastError;
  xbLastError = kXbOk;
  if (xbLockRegion(m->file, 1, kXbMemoLockOffset, kXbMemoLockLength) >= 0)
    m->lock_state = kXbMemoUnlocked;
  xbLastError = rc;
  return rc;
}

int32_t xbMemoUnlock(int32_t handle) {
  if (xbSelectMemo(handle) < 0) return xbLastError;
  MemoControl* m = xbCurrentMemo;
  if (m->lock_state != kXbMemoLocked) return xbLastError;
  // A region that could not be unlocked is still held: the state says so, and a retry (or the
  // close) releases it. The lock call returns an earlier failure still in xbLastError, so it is
  // judged on a clean slate and that failure kept for the caller.
  const int32_t before = xbLastError;
  xbLastError = kXbOk;
  if (xbLockRegion(m->file, 1, kXbMemoLockOffset, kXbMemoLockLength) < 0) return xbLastError;
  m->lock_state = kXbMemoUnlocked;
  if (m->flags & kXbMemoFlagShared) m->flags |= kXbMemoFlagHeaderStale;
  xbLastError = before;
  return xbLastError;
}
