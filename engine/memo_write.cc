// Memo files: writing a memo as a new one at the next free block, or over the old one.
#include <cstring>

#include "engine/memo.h"
#include "engine/memo_control.h"
#include "engine/xb_coding.h"
#include "engine/xb_handles.h"

namespace {

const uint8_t kEndBytes[2] = {kXbMemoEndByte, kXbMemoEndByte};

// A longer memo could be written but never read back: the read stops at 128 blocks.
constexpr uint32_t kMaxTextLength = kXbMemoMaxBlocks * kXbMemoBlockSize - 1;

uint32_t BlocksFor(uint32_t bytes) {
  return (bytes + kXbMemoBlockSize - 1) / kXbMemoBlockSize;
}

// True when the old memo at first_block has room for `need` blocks. Its length is measured up to
// its end byte; the walk stops as soon as enough whole blocks without one have been seen.
bool OldMemoHasRoom(MemoControl* m, uint32_t first_block, uint32_t need) {
  if (xbFileSeek(m->file, first_block * kXbMemoBlockSize) < 0) return false;
  uint8_t block[kXbMemoBlockSize];
  uint32_t old_length = 0;
  for (uint32_t seen = 0; seen < need; ++seen) {
    xbLastReadCount = 0;
    int32_t saved = xbLastError;
    if (xbFileRead(m->file, block, sizeof block) < 0) xbLastError = saved;
    uint32_t got = xbLastReadCount > kXbMemoBlockSize ? kXbMemoBlockSize : xbLastReadCount;
    const void* end = memchr(block, kXbMemoEndByte, got);
    if (end) {
      old_length += static_cast<uint32_t>(static_cast<const uint8_t*>(end) - block);
      return BlocksFor(old_length) >= need;
    }
    old_length += got;
    if (got < kXbMemoBlockSize) return BlocksFor(old_length) >= need;
  }
  return true;
}

// The commit after the end bytes also flushes the text before it, so the text and its end are on
// disk before the header that points past them, with one flush instead of two.
int32_t WriteAt(MemoControl* m, uint32_t offset, const char* data, uint32_t length) {
  if (xbFileSeek(m->file, offset) < 0) return xbLastError;
  if (xbFileWrite(m->file, data, length, 0) < 0) return xbLastError;
  return xbFileWrite(m->file, kEndBytes, sizeof kEndBytes, m->commit);
}

int32_t WriteMemo(MemoControl* m, uint32_t* first_block, const char* data, uint32_t length,
                  uint32_t options) {
  const uint32_t need = BlocksFor(length + 2);
  const uint32_t old = *first_block;
  // A replace of a block that cannot hold a memo (0 is the header) is written as a new memo.
  bool in_place = options == kXbMemoReplace && old >= 1 && old <= m->block_count &&
                  (length + 2 <= kXbMemoBlockSize || OldMemoHasRoom(m, old, need));
  if (xbLastError < 0) return xbLastError;

  if (in_place) {
    if (WriteAt(m, old * kXbMemoBlockSize, data, length) < 0) return xbLastError;
  } else {
    // A damaged header must not send the memo over block 0 or past the 32-bit file size.
    const uint64_t offset = static_cast<uint64_t>(m->next_free) * kXbMemoBlockSize;
    if (m->next_free < 1 || offset + length + 2 > 0xFFFFFFFFu) {
      return xbFail(kXbFileCorrupted);
    }
    if (WriteAt(m, static_cast<uint32_t>(offset), data, length) < 0) return xbLastError;
    *first_block = m->next_free;
    m->next_free += (length + 2 + kXbMemoBlockSize) / kXbMemoBlockSize;
  }

  uint8_t head[4];
  xbPutLe32(head, m->next_free);
  if (xbFileSeek(m->file, 0) < 0) return xbLastError;
  if (xbFileWrite(m->file, head, sizeof head, m->commit) < 0) return xbLastError;
  if (*first_block > m->block_count) m->block_count = *first_block;
  return xbLastError;
}

}  // namespace

int32_t xbMemoWriteBytes(int32_t handle, uint32_t* first_block, const char* data, uint32_t length,
                         uint32_t options) {
  if (xbSelectMemo(handle) < 0) return xbLastError;
  MemoControl* m = xbCurrentMemo;
  if (length == 0 || !data) {
    return xbFail(kXbBadData);
  }
  // An end byte inside the text would cut it short on every later read.
  if (memchr(data, kXbMemoEndByte, length)) {
    return xbFail(kXbBadData);
  }
  if (length > kMaxTextLength) {
    return xbFail(kXbBadFieldLength);
  }
  if (m->flags & kXbMemoFlagReadOnly) {
    return xbFail(kXbReadOnly);
  }
  bool took_lock = false;
  if ((m->flags & kXbMemoFlagLockOnDemand) && m->lock_state != kXbMemoLocked) {
    if (xbMemoLock(handle) < 0) return xbLastError;
    took_lock = m->lock_state == kXbMemoLocked;
  }
  if ((m->flags & kXbMemoFlagShared) && m->lock_state != kXbMemoLocked) {
    return xbFail(kXbMustLockFirst);
  }
  int32_t rc = WriteMemo(m, first_block, data, length, options);
  if (took_lock) {
    xbMemoUnlock(handle);
    if (rc < 0 || xbLastError >= 0) xbLastError = rc;
  }
  return xbLastError;
}

int32_t xbMemoWrite(int32_t handle, uint32_t* first_block, const char* text, uint32_t options) {
  return xbMemoWriteBytes(handle, first_block, text, text ? static_cast<uint32_t>(strlen(text)) : 0,
                          options);
}
