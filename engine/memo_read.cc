// Memo files: reading a memo's text from its first block to its end byte.
#include <cstring>

#include "engine/memo.h"
#include "engine/memo_control.h"
#include "engine/xb_handles.h"

namespace {

// xbFileRead reports a short read as a failure; at the end of a memo file it is not one. The
// sentinel tells a read that transferred nothing from a read call that failed outright.
constexpr uint32_t kNoReadCount = 0xFFFFFFFFu;

int32_t ReadMemo(MemoControl* m, uint32_t first_block, char** text, uint32_t* length) {
  // The block count is taken from the file size, so a block number from a damaged record can
  // never address bytes beyond the file or wrap the 32-bit offset.
  if (first_block < 1 || first_block > m->block_count ||
      static_cast<uint64_t>(first_block) * kXbMemoBlockSize > 0xFFFFFFFFu) {
    return xbFail(kXbFilePointerRepositionFailed);
  }
  if (xbFileSeek(m->file, first_block * kXbMemoBlockSize) < 0) return xbLastError;

  char* buf = nullptr;
  for (uint32_t blocks = 1;; ++blocks) {
    if (blocks > kXbMemoMaxBlocks) {
      xbLastError = kXbBadFieldLength;
      break;
    }
    void* grown = buf;
    if (xbRealloc(&grown, static_cast<size_t>(blocks) * kXbMemoBlockSize) < 0 || !grown) {
      if (xbLastError >= 0) xbLastError = kXbMemoryAllocationError;
      break;
    }
    buf = static_cast<char*>(grown);
    char* part = buf + static_cast<size_t>(blocks - 1) * kXbMemoBlockSize;
    xbLastReadCount = kNoReadCount;
    int32_t saved = xbLastError;
    if (xbFileRead(m->file, part, kXbMemoBlockSize) < 0) {
      if (xbLastReadCount == kNoReadCount) break;  // the read itself failed
      xbLastError = saved;
    }
    uint32_t got = xbLastReadCount > kXbMemoBlockSize ? kXbMemoBlockSize : xbLastReadCount;
    const void* end = memchr(part, kXbMemoEndByte, got);
    if (end) {
      size_t n = static_cast<size_t>(static_cast<const char*>(end) - buf);
      buf[n] = '\0';
      *text = buf;
      if (length) *length = static_cast<uint32_t>(n);
      return xbLastError;
    }
    uint8_t at_end = 0;
    if (xbFileAtEnd(m->file, &at_end) < 0) break;
    if (at_end || got == 0) {
      xbLastError = kXbFileCorrupted;
      break;
    }
  }
  xbFree(buf);
  return xbLastError;
}

}  // namespace

int32_t xbMemoReadBytes(int32_t handle, uint32_t first_block, char** text, uint32_t* length,
                        uint32_t options) {
  (void)options;
  *text = nullptr;
  if (length) *length = 0;
  if (xbSelectMemo(handle) < 0) return xbLastError;
  MemoControl* m = xbCurrentMemo;
  if ((m->flags & kXbMemoFlagShared) && xbMemoRereadHeader(m) < 0) return xbLastError;
  return ReadMemo(m, first_block, text, length);
}

int32_t xbMemoRead(int32_t handle, uint32_t first_block, char** text, uint32_t options) {
  return xbMemoReadBytes(handle, first_block, text, nullptr, options);
}
