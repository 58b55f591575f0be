// The page cache of an open index: slots in use at the front of the array, most recently used
// first; dirty pages written back when their slot is reused or the tag is written back; freed
// pages kept on an in-memory list; appended pages extending the file.
#include <cstring>

#include "engine/ndx/ndx_internal.h"

namespace {

// Page data is allocated with room beyond the page so that the pointer after the last entry of a
// page from a foreign file with a tight item size never leaves the block.
constexpr uint32_t kPageSlack = 16;
constexpr uint32_t kFreedMark = 0xFF;  // low byte of the key count of a freed page
constexpr uint32_t kMaxPages = 0x7FFFFF;  // 4 GiB of pages; a page count beyond it is damage

void MoveToFront(NdxControl* c, uint32_t i) {
  if (i == 0) return;
  NdxPageBuffer b = c->buffers[i];
  std::memmove(c->buffers + 1, c->buffers, i * sizeof(NdxPageBuffer));
  c->buffers[0] = b;
}

// Frees slot i and moves it behind the slots in use.
void ReleaseSlot(NdxControl* c, uint32_t i) {
  NdxPageBuffer b = c->buffers[i];
  bool was_in_use = b.state & kNdxBufInUse;
  b.owner = kNdxOwnerFree;
  b.state = 0;
  b.page = 0;
  if (!was_in_use) {
    c->buffers[i] = b;
    return;
  }
  uint32_t last = c->buffers_in_use - 1;
  std::memmove(c->buffers + i, c->buffers + i + 1, (last - i) * sizeof(NdxPageBuffer));
  c->buffers[last] = b;
  --c->buffers_in_use;
}

int32_t WriteSlot(NdxControl* c, NdxPageBuffer* b) {
  int32_t rc = xbFileSeek(c->file, b->page << kNdxPageShift);
  if (rc < 0) return NdxFail(rc);
  rc = xbFileWrite(c->file, b->data, kNdxPageSize, (c->flags & kNdxFlagFlushEach) ? 1 : 0);
  if (rc < 0) return NdxFail(rc);
  b->state &= uint8_t(~kNdxBufDirty);
  return 0;
}

int32_t FindSlot(const NdxControl* c, uint32_t page) {
  for (uint32_t i = 0; i < c->buffers_in_use; ++i)
    if (c->buffers[i].page == page && c->buffers[i].owner == kNdxOwnerTag) return int32_t(i);
  return -1;
}

}  // namespace

int32_t ndx_AllocBuffers(uint32_t count) {
  NdxControl* c = xbCurrentIndex;
  if (count > c->buffers_capacity) {
    void* p = c->buffers;
    int32_t rc = p ? xbRealloc(&p, count * sizeof(NdxPageBuffer)) : xbAlloc(&p, count * sizeof(NdxPageBuffer));
    if (rc < 0 || !p) return kNdxWarnBuffers;
    c->buffers = static_cast<NdxPageBuffer*>(p);
    std::memset(c->buffers + c->buffers_capacity, 0, (count - c->buffers_capacity) * sizeof(NdxPageBuffer));
    c->buffers_capacity = count;
  }
  while (c->buffers_allocated < count) {
    NdxPageBuffer& b = c->buffers[c->buffers_allocated];
    void* data = nullptr;
    if (xbAlloc(&data, kNdxPageSize + kPageSlack) < 0 || !data) {
      xbLastError = 0;
      return kNdxWarnBuffers;
    }
    b.data = static_cast<uint8_t*>(data);
    b.owner = kNdxOwnerFree;
    b.state = 0;
    b.page = 0;
    ++c->buffers_allocated;
  }
  return 0;
}

void ndx_FreeBuffers() {
  NdxControl* c = xbCurrentIndex;
  if (!c || !c->buffers) return;
  for (uint32_t i = 0; i < c->buffers_allocated; ++i) xbFree(c->buffers[i].data);
  xbFree(c->buffers);
  c->buffers = nullptr;
  c->buffers_allocated = c->buffers_in_use = c->buffers_capacity = 0;
}

int32_t ndx_GetPage(uint32_t page, uint8_t** data) {
  NdxControl* c = xbCurrentIndex;
  if (page < 1 || page >= c->page_count) return NdxFail(kXbFilePointerRepositionFailed);
  int32_t hit = FindSlot(c, page);
  if (hit >= 0) {
    MoveToFront(c, uint32_t(hit));
    *data = c->buffers[0].data;
    return 0;
  }
  if (c->buffers_allocated == 0) return NdxFail(kXbNoIndexPages);
  uint32_t i = c->buffers_in_use < c->buffers_allocated ? c->buffers_in_use : c->buffers_allocated - 1;
  NdxPageBuffer* b = &c->buffers[i];
  if (b->state & kNdxBufDirty) {
    int32_t rc = WriteSlot(c, b);
    if (rc < 0) return rc;
  }
  int32_t rc = xbFileSeek(c->file, page << kNdxPageShift);
  if (rc >= 0) rc = xbFileRead(c->file, b->data, kNdxPageSize);
  if (rc < 0) {
    // The slot's bytes may be half overwritten: it no longer holds its old page.
    ReleaseSlot(c, i);
    return NdxFail(rc);
  }
  b->page = page;
  b->owner = kNdxOwnerTag;
  if (!(b->state & kNdxBufInUse)) {
    b->state |= kNdxBufInUse;
    ++c->buffers_in_use;
  }
  MoveToFront(c, i);
  *data = c->buffers[0].data;
  return 0;
}

int32_t ndx_GetNode(uint32_t page, uint8_t** data, uint32_t* count) {
  int32_t rc = ndx_GetPage(page, data);
  if (rc < 0) return rc;
  uint32_t n = NdxCount(*data);
  if (n > xbCurrentTag->max_keys) return NdxFail(kXbFileCorrupted);
  *count = n;
  return 0;
}

int32_t ndx_PageWritten(uint32_t page) {
  NdxControl* c = xbCurrentIndex;
  if (c->flags & kNdxFlagReadOnly) return NdxFail(kXbReadOnly);
  if (page < 1 || page >= c->page_count) return NdxFail(kXbFilePointerRepositionFailed);
  if (c->buffers_in_use == 0) return NdxFail(kXbNoIndexPages);
  int32_t i = FindSlot(c, page);
  if (i < 0) return NdxFail(kXbPageNotLoaded);
  NdxPageBuffer* b = &c->buffers[i];
  if (!(c->flags & kNdxFlagWriteThrough)) {
    b->state |= kNdxBufDirty;
    c->tags[0]->modified = 1;
    c->modified = 1;
    return 0;
  }
  int32_t rc = WriteSlot(c, b);
  if (rc < 0) return rc;
  if ((c->flags & kNdxFlagShared) && c->lock_state != kNdxLocked) ReleaseSlot(c, uint32_t(i));
  return 0;
}

int32_t ndx_WriteHeaderWord(uint32_t offset, uint32_t value) {
  NdxControl* c = xbCurrentIndex;
  uint8_t b[4];
  NdxPut32(b, value);
  int32_t rc = xbFileSeek(c->file, offset);
  if (rc >= 0) rc = xbFileWrite(c->file, b, 4, (c->flags & kNdxFlagFlushEach) ? 1 : 0);
  return rc < 0 ? NdxFail(rc) : 0;
}

// A write-through index has no write-back to carry the header, so its word is written at once.
int32_t ndx_HeaderChanged(uint32_t offset, uint32_t value) {
  NdxControl* c = xbCurrentIndex;
  if (c->flags & kNdxFlagWriteThrough) return ndx_WriteHeaderWord(offset, value);
  c->modified = 1;
  c->tags[0]->modified = 1;
  return 0;
}

int32_t ndx_NewPage(uint32_t* page, uint8_t** data) {
  NdxControl* c = xbCurrentIndex;
  uint32_t p = 0;
  int32_t rc;
  if (c->first_free) {
    p = c->first_free;
    uint8_t* d = nullptr;
    rc = ndx_GetPage(p, &d);
    if (rc < 0) return rc;
    uint32_t next = NdxGet32(d + 4);
    // The list lives only in this process; a page that no longer carries the mark was reused
    // behind our back, so the rest of the list is dropped.
    if (d[0] != kFreedMark || next >= c->page_count) {
      c->first_free = 0;
      p = 0;
    } else {
      c->first_free = next;
    }
  }
  if (!p) {
    if (c->page_count >= kMaxPages) return NdxFail(kXbFileCorrupted);
    p = c->page_count;
    ++c->page_count;
    rc = xbFileTruncate(c->file, c->page_count << kNdxPageShift);
    if (rc < 0) {
      --c->page_count;
      return NdxFail(rc);
    }
    if ((rc = ndx_HeaderChanged(kNdxHdrPageCount, c->page_count)) < 0) return rc;
  }
  uint8_t* d = nullptr;
  if ((rc = ndx_GetPage(p, &d)) < 0) return rc;
  c->buffers[0].state |= kNdxBufInUse | kNdxBufDirty;
  std::memset(d, 0, 8);
  *page = p;
  *data = d;
  return 0;
}

int32_t ndx_FreePage(uint32_t page) {
  NdxControl* c = xbCurrentIndex;
  uint8_t* d = nullptr;
  int32_t rc = ndx_GetPage(page, &d);
  if (rc < 0) return rc;
  d[0] = kFreedMark;
  NdxPut32(d + 4, c->first_free);
  if ((rc = ndx_PageWritten(page)) < 0) return rc;
  c->first_free = page;
  return 0;
}

int32_t ndx_WriteBackTag() {
  NdxControl* c = xbCurrentIndex;
  NdxTag* t = c->tags[0];
  int32_t rc = 0;
  if (t->modified || c->modified) {
    bool locked_here = false;
    if ((c->flags & kNdxFlagShared) && c->lock_state != kNdxLocked) {
      if ((rc = ndx_LockIndex()) < 0) return rc;
      locked_here = true;
    }
    for (uint32_t i = 0; i < c->buffers_in_use && rc >= 0; ++i) {
      NdxPageBuffer* b = &c->buffers[i];
      if (b->owner == kNdxOwnerTag && (b->state & kNdxBufDirty)) rc = WriteSlot(c, b);
    }
    if (rc >= 0) {
      uint8_t hdr[8];
      NdxPut32(hdr + kNdxHdrRoot, t->root);
      NdxPut32(hdr + kNdxHdrPageCount, c->page_count);
      rc = xbFileSeek(c->file, 0);
      if (rc >= 0) rc = xbFileWrite(c->file, hdr, 8, 0);
      if (rc >= 0) {
        t->modified = 0;
        c->modified = 0;
      }
    }
    if (locked_here) {
      int32_t urc = ndx_UnlockIndex();
      if (rc >= 0 && urc < 0) rc = urc;
    }
    if (rc < 0) return NdxFail(rc);
  }
  rc = xbFileCommit(c->file);
  return rc < 0 ? NdxFail(rc) : 0;
}

void ndx_DropTagPages() {
  NdxControl* c = xbCurrentIndex;
  if (!(c->flags & kNdxFlagShared) || !(c->flags & kNdxFlagWriteThrough)) return;
  c->tags[0]->top = -1;
  for (uint32_t i = c->buffers_in_use; i-- > 0;)
    if (c->buffers[i].owner == kNdxOwnerTag) ReleaseSlot(c, i);
}

// Clean pages may be older than the file once another process held the lock.
void ndx_DiscardCleanPages() {
  NdxControl* c = xbCurrentIndex;
  for (uint32_t i = c->buffers_in_use; i-- > 0;)
    if (!(c->buffers[i].state & kNdxBufDirty)) ReleaseSlot(c, i);
}

int32_t ndx_RereadHeader() {
  NdxControl* c = xbCurrentIndex;
  uint8_t hdr[8];
  int32_t rc = xbFileSeek(c->file, 0);
  if (rc >= 0) rc = xbFileRead(c->file, hdr, 8);
  if (rc < 0) return NdxFail(rc);
  uint32_t root = NdxGet32(hdr + kNdxHdrRoot);
  uint32_t count = NdxGet32(hdr + kNdxHdrPageCount);
  if (root < 1 || root >= count) return NdxFail(kXbInvalidRootPage);
  if (count != c->page_count || root != c->tags[0]->root) {
    // Another process changed the tree: pages freed here may have been reused there.
    c->first_free = 0;
  }
  c->tags[0]->root = root;
  c->page_count = count;
  return 0;
}

int32_t ndx_LockIndex() {
  NdxControl* c = xbCurrentIndex;
  int32_t rc = xbLockRegion(c->file, 0, kNdxLockOffset, kNdxLockLength);
  if (rc < 0) return NdxFail(rc);
  c->lock_state = kNdxLocked;
  if (c->flags & kNdxFlagStale) ndx_DiscardCleanPages();
  if ((rc = ndx_RereadHeader()) < 0) return rc;
  c->flags &= ~kNdxFlagStale;
  return 0;
}

int32_t ndx_UnlockIndex() {
  NdxControl* c = xbCurrentIndex;
  int32_t rc = 0;
  if (c->lock_state == kNdxLocked) {
    // Changes made under the lock reach the file before another process may take it; kept in
    // the cache they would be lost behind the next holder's header.
    if ((c->flags & kNdxFlagShared) && !(c->flags & kNdxFlagReadOnly) && (c->modified || c->tags[0]->modified)) {
      if ((rc = ndx_WriteBackTag()) < 0) return rc;
    }
    rc = xbLockRegion(c->file, 1, kNdxLockOffset, kNdxLockLength);
    if (rc < 0) return NdxFail(rc);
    c->lock_state = kNdxUnlocked;
  }
  if (c->flags & kNdxFlagShared) {
    c->flags |= kNdxFlagStale;
    // Pages freed while we held the lock may be reused by the next holder.
    c->first_free = 0;
  }
  return 0;
}
