// The page cache of an open index. The slots form one list in cache order: slots in use first,
// most recently used first, free slots behind them; a hit moves its slot to the front, a miss takes
// the first free slot or else the last slot in use. A hash from page number to slot finds a page
// without walking the list, so a lookup and its move to the front cost the same with 3 slots or
// with thousands. Dirty pages are written back when their slot is reused or the tag is written
// back; freed pages are kept on an in-memory list; appended pages extend the file.
#include <algorithm>
#include <cstring>

#include "engine/ndx/ndx_internal.h"
#include "engine/ndx/ndx_invariants.h"

namespace {

// Page data is allocated with room beyond the page so that the pointer after the last entry of a
// page from a foreign file with a tight item size never leaves the block.
constexpr uint32_t kPageSlack = 16;
constexpr uint32_t kFreedMark = 0xFF;     // low byte of the key count of a freed page
constexpr uint32_t kMaxPages = 0x7FFFFF;  // 4 GiB of pages; a page count beyond it is damage
constexpr uint32_t kMinBucketBits = 3;
constexpr uint32_t kGrowMinPages = 64;    // 32 KiB: the least step a growing index file takes
constexpr uint32_t kGrowMaxPages = 2048;  // 1 MiB: the largest

// Buckets for a slot array of this capacity: a power of two, at least twice the slots.
uint32_t BucketBits(uint32_t capacity) {
  uint32_t bits = kMinBucketBits;
  while (bits < 31 && (static_cast<uint64_t>(1) << bits) < static_cast<uint64_t>(capacity) * 2)
    ++bits;
  return bits;
}

inline uint32_t Bucket(const NdxControl* c, uint32_t page) {
  return static_cast<uint32_t>(page * 0x9E3779B1u) >> (32 - c->bucket_bits);
}

void HashInsert(NdxControl* c, uint32_t i) {
  uint32_t* head = &c->buckets[Bucket(c, c->buffers[i].page)];
  c->buffers[i].chain = *head;
  *head = i;
}

void HashRemove(NdxControl* c, uint32_t i) {
  uint32_t* link = &c->buckets[Bucket(c, c->buffers[i].page)];
  while (*link != kNdxNoSlot) {
    if (*link == i) {
      *link = c->buffers[i].chain;
      break;
    }
    link = &c->buffers[*link].chain;
  }
  c->buffers[i].chain = kNdxNoSlot;
}

void Rehash(NdxControl* c) {
  for (uint32_t b = 0; b < (static_cast<uint32_t>(1) << c->bucket_bits); ++b)
    c->buckets[b] = kNdxNoSlot;
  uint32_t i = c->order_first;
  for (uint32_t n = 0; i != kNdxNoSlot && n < c->buffers_in_use; ++n, i = c->buffers[i].next)
    HashInsert(c, i);
}

void Unlink(NdxControl* c, uint32_t i) {
  NdxPageBuffer& b = c->buffers[i];
  if (b.prev != kNdxNoSlot)
    c->buffers[b.prev].next = b.next;
  else
    c->order_first = b.next;
  if (b.next != kNdxNoSlot)
    c->buffers[b.next].prev = b.prev;
  else
    c->order_last = b.prev;
  b.prev = b.next = kNdxNoSlot;
}

// Links slot i into the order after slot `after` (kNdxNoSlot: at the front).
void LinkAfter(NdxControl* c, uint32_t i, uint32_t after) {
  NdxPageBuffer& b = c->buffers[i];
  b.prev = after;
  b.next = after == kNdxNoSlot ? c->order_first : c->buffers[after].next;
  if (b.next != kNdxNoSlot)
    c->buffers[b.next].prev = i;
  else
    c->order_last = i;
  if (after != kNdxNoSlot)
    c->buffers[after].next = i;
  else
    c->order_first = i;
}

// Makes slot i, in use, the most recently used.
void MoveToFront(NdxControl* c, uint32_t i) {
  c->buffers[i].stamp = ++c->front_moves;
  if (c->order_first == i) return;
  if (c->last_in_use == i) c->last_in_use = c->buffers[i].prev;
  Unlink(c, i);
  LinkAfter(c, i, kNdxNoSlot);
}

// A hit on slot i. A large cache leaves a slot that moved to the front lately where it is: fewer
// than a quarter of the slots have moved in front of it since, so it is far from the end that
// gives up its slot, and every search reads the pages at the top of the tree again (moving them
// on every hit, each a few scattered writes, costs more than an exact order is worth).
void Touch(NdxControl* c, uint32_t i) {
  if (c->buffers_in_use >= kNdxExactOrderSlots &&
      c->front_moves - c->buffers[i].stamp < c->buffers_in_use / 4)
    return;
  MoveToFront(c, i);
}

uint32_t FirstFree(const NdxControl* c) {
  if (c->buffers_in_use >= c->buffers_allocated) return kNdxNoSlot;
  return c->last_in_use == kNdxNoSlot ? c->order_first : c->buffers[c->last_in_use].next;
}

// Frees slot i and moves it behind the slots in use.
void ReleaseSlot(NdxControl* c, uint32_t i) {
  NdxPageBuffer& b = c->buffers[i];
  bool was_in_use = b.state & kNdxBufInUse;
  if (was_in_use) HashRemove(c, i);
  b.owner = kNdxOwnerFree;
  b.state = 0;
  b.page = 0;
  if (!was_in_use) return;
  if (c->last_in_use == i) {
    c->last_in_use = b.prev;
  } else {
    Unlink(c, i);
    LinkAfter(c, i, c->last_in_use);
  }
  --c->buffers_in_use;
}

int32_t WriteSlot(NdxControl* c, NdxPageBuffer* b) {
  int32_t rc =
      xbFileWriteAt(c->file, b->page << kNdxPageShift, b->data, kNdxPageSize, ndx_Commit(c));
  if (rc < 0) return xbFail(rc);
  b->state &= static_cast<uint8_t>(~kNdxBufDirty);
  return 0;
}

constexpr uint32_t kRunPages = 128;  // 64 KiB: the most a write-back writes at once

// Writes every dirty page of the tag, in the order of the file: pages that follow each other go
// out together, a run at a time. Without the memory for it, page by page.
int32_t WriteDirtySlots(NdxControl* c) {
  uint32_t dirty = 0;
  uint32_t* order = nullptr;
  uint8_t* run = nullptr;
  const int32_t saved = xbLastError;
  if (xbAllocT(&order, sizeof(uint32_t) * (c->buffers_in_use + 1)) < 0 ||
      xbAllocT(&run, static_cast<size_t>(kRunPages) * kNdxPageSize) < 0) {
    xbFree(order);
    order = nullptr;
    xbLastError = saved;
  }
  int32_t rc = 0;
  uint32_t i = c->order_first;
  for (uint32_t n = 0; n < c->buffers_in_use && rc >= 0; ++n, i = c->buffers[i].next) {
    NdxPageBuffer* b = &c->buffers[i];
    if (b->owner != kNdxOwnerTag || !(b->state & kNdxBufDirty)) continue;
    if (order)
      order[dirty++] = i;
    else
      rc = WriteSlot(c, b);
  }
  if (order) {
    std::sort(order, order + dirty,
              [c](uint32_t a, uint32_t b) { return c->buffers[a].page < c->buffers[b].page; });
    for (uint32_t k = 0; k < dirty && rc >= 0;) {
      uint32_t n = 1;
      const uint32_t first = c->buffers[order[k]].page;
      while (k + n < dirty && n < kRunPages && c->buffers[order[k + n]].page == first + n) ++n;
      if (n == 1) {
        rc = WriteSlot(c, &c->buffers[order[k]]);
      } else {
        for (uint32_t j = 0; j < n; ++j)
          std::memcpy(run + static_cast<size_t>(j) * kNdxPageSize, c->buffers[order[k + j]].data,
                      kNdxPageSize);
        rc = xbFileWriteAt(c->file, first << kNdxPageShift, run, n * kNdxPageSize, ndx_Commit(c));
        if (rc < 0) {
          rc = xbFail(rc);
          break;
        }
        for (uint32_t j = 0; j < n; ++j)
          c->buffers[order[k + j]].state &= static_cast<uint8_t>(~kNdxBufDirty);
      }
      k += n;
    }
  }
  xbFree(order);
  xbFree(run);
  return rc;
}

// The slot of a page, or -1. The slots of the pages every search reads (the top of the tree) are
// remembered by page number, checked and used without a walk of the hash chain.
int32_t FindSlot(NdxControl* c, uint32_t page) {
  if (c->buffers_in_use == 0) return -1;
  uint32_t& memo = c->recent[page & (kNdxRecentPages - 1)];
  if (memo < c->buffers_allocated && c->buffers[memo].page == page &&
      c->buffers[memo].owner == kNdxOwnerTag)
    return static_cast<int32_t>(memo);
  for (uint32_t i = c->buckets[Bucket(c, page)]; i != kNdxNoSlot; i = c->buffers[i].chain) {
    if (c->buffers[i].page == page && c->buffers[i].owner == kNdxOwnerTag) {
      memo = i;
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// Doubles a self-sizing cache. Memory that cannot be had leaves the cache as it is and stops
// further growth; nothing fails for it.
void GrowBuffers(NdxControl* c) {
  uint64_t want = static_cast<uint64_t>(c->buffers_allocated) * 2;
  if (want > c->buffers_limit) want = c->buffers_limit;
  int32_t saved = xbLastError;
  if (ndx_AllocBuffers(static_cast<uint32_t>(want)) != 0) c->buffers_limit = 0;
  xbLastError = saved;
}

}  // namespace

const uint8_t* ndx_CachedPage(uint32_t page) {
  int32_t i = FindSlot(xbCurrentIndex, page);
  return i < 0 ? nullptr : xbCurrentIndex->buffers[i].data;
}

int32_t ndx_AllocBuffers(uint32_t count) {
  NdxControl* c = xbCurrentIndex;
  if (c->buffers_allocated == 0) {
    c->order_first = c->order_last = c->last_in_use = kNdxNoSlot;
    c->buffers_in_use = 0;
  }
  if (count > c->buffers_capacity) {
    // One block holds the slots and then the hash buckets, so that growing still takes a single
    // allocation that either succeeds or leaves the cache as it was.
    uint32_t bits = BucketBits(count);
    uint64_t want = static_cast<uint64_t>(count) * sizeof(NdxPageBuffer) +
                    (static_cast<uint64_t>(1) << bits) * sizeof(uint32_t);
    if (want > static_cast<uint64_t>(SIZE_MAX / 2)) return kNdxWarnBuffers;
    size_t bytes = static_cast<size_t>(want);
    void* p = c->buffers;
    int32_t rc = p ? xbRealloc(&p, bytes) : xbAlloc(&p, bytes);
    if (rc < 0 || !p) return kNdxWarnBuffers;
    c->buffers = static_cast<NdxPageBuffer*>(p);
    std::memset(c->buffers + c->buffers_capacity, 0,
                (count - c->buffers_capacity) * sizeof(NdxPageBuffer));
    c->buffers_capacity = count;
    c->buckets = reinterpret_cast<uint32_t*>(c->buffers + count);
    c->bucket_bits = bits;
    Rehash(c);
  }
  while (c->buffers_allocated < count) {
    uint32_t i = c->buffers_allocated;
    NdxPageBuffer& b = c->buffers[i];
    void* data = nullptr;
    if (xbAlloc(&data, kNdxPageSize + kPageSlack) < 0 || !data) {
      xbLastError = 0;
      return kNdxWarnBuffers;
    }
    b.data = static_cast<uint8_t*>(data);
    b.owner = kNdxOwnerFree;
    b.state = 0;
    b.page = 0;
    b.chain = kNdxNoSlot;
    LinkAfter(c, i, c->order_last);
    ++c->buffers_allocated;
  }
  return 0;
}

int32_t ndx_ShrinkBuffers(uint32_t count) {
  NdxControl* c = xbCurrentIndex;
  if (count >= c->buffers_allocated) return 0;
  // The slots that go are the last ones in cache order; pages they hold are written back first.
  bool holds_tag_page = false;
  uint32_t i = c->order_last;
  for (uint32_t n = c->buffers_allocated; n > count; --n, i = c->buffers[i].prev)
    if (c->buffers[i].owner == kNdxOwnerTag && (c->buffers[i].state & kNdxBufInUse))
      holds_tag_page = true;
  if (holds_tag_page) {
    int32_t rc = ndx_WriteBackTag();
    if (rc < 0) return rc;
  }
  for (uint32_t n = c->buffers_allocated; n > count; --n) {
    uint32_t last = c->order_last;
    NdxPageBuffer& b = c->buffers[last];
    if (b.state & kNdxBufInUse) {
      HashRemove(c, last);
      if (c->last_in_use == last) c->last_in_use = b.prev;
      --c->buffers_in_use;
    }
    Unlink(c, last);
    xbFree(b.data);
    b = NdxPageBuffer{};
  }
  // The slots kept move to indices 0 .. count - 1, taking the places of slots that went.
  uint32_t hole = 0;
  for (uint32_t s = count; s < c->buffers_allocated; ++s) {
    if (!c->buffers[s].data) continue;
    while (c->buffers[hole].data) ++hole;
    NdxPageBuffer& b = c->buffers[hole];
    b = c->buffers[s];
    c->buffers[s] = NdxPageBuffer{};
    if (b.prev != kNdxNoSlot)
      c->buffers[b.prev].next = hole;
    else
      c->order_first = hole;
    if (b.next != kNdxNoSlot)
      c->buffers[b.next].prev = hole;
    else
      c->order_last = hole;
    if (c->last_in_use == s) c->last_in_use = hole;
  }
  c->buffers_allocated = count;
  Rehash(c);
  return 0;
}

void ndx_FreeBuffers() {
  NdxControl* c = xbCurrentIndex;
  if (!c || !c->buffers) return;
  for (uint32_t i = 0; i < c->buffers_allocated; ++i) xbFree(c->buffers[i].data);
  xbFree(c->buffers);
  c->buffers = nullptr;
  xbFree(c->undo.images);
  c->undo = NdxUndo{};
  c->buckets = nullptr;
  c->buffers_allocated = c->buffers_in_use = c->buffers_capacity = 0;
  c->order_first = c->order_last = c->last_in_use = kNdxNoSlot;
}

namespace {

// Puts the page into a slot at the front of the cache order: read from the file, or, for a page
// just appended that the file does not hold yet, zero-filled.
int32_t FetchPage(uint32_t page, uint8_t** data, bool appended) {
  NdxControl* c = xbCurrentIndex;
  if (page < 1 || page >= c->page_count) return xbFail(kXbFilePointerRepositionFailed);
  int32_t hit = FindSlot(c, page);
  if (hit >= 0) {
    Touch(c, static_cast<uint32_t>(hit));
    *data = c->buffers[hit].data;
    return 0;
  }
  if (c->buffers_allocated == 0) return xbFail(kXbNoIndexPages);
  uint32_t i = FirstFree(c);
  if (i == kNdxNoSlot && c->buffers_allocated < c->buffers_limit) {
    GrowBuffers(c);
    i = FirstFree(c);
  }
  if (i == kNdxNoSlot) i = c->last_in_use;
  NdxPageBuffer* b = &c->buffers[i];
  if (b->state & kNdxBufDirty) {
    int32_t rc = WriteSlot(c, b);
    if (rc < 0) return rc;
  }
  int32_t rc = 0;
  if (appended)
    std::memset(b->data, 0, kNdxPageSize);
  else
    rc = xbFileReadAt(c->file, page << kNdxPageShift, b->data, kNdxPageSize);
  if (rc < 0) {
    // The slot's bytes may be half overwritten: it no longer holds its old page.
    ReleaseSlot(c, i);
    return xbFail(rc);
  }
  if (b->state & kNdxBufInUse) {
    HashRemove(c, i);
  } else {
    b->state |= kNdxBufInUse;
    ++c->buffers_in_use;
    // The first free slot sits right behind the last slot in use.
    c->last_in_use = i;
  }
  b->page = page;
  b->owner = kNdxOwnerTag;
  HashInsert(c, i);
  MoveToFront(c, i);
  *data = b->data;
  return 0;
}

}  // namespace

int32_t ndx_GetPage(uint32_t page, uint8_t** data) {
  return FetchPage(page, data, false);
}

int32_t ndx_GetNode(uint32_t page, uint8_t** data, uint32_t* count) {
  int32_t rc = ndx_GetPage(page, data);
  if (rc < 0) return rc;
  uint32_t n = NdxCount(*data);
  if (n > xbCurrentTag->max_keys) return xbFail(kXbFileCorrupted);
  *count = n;
  return 0;
}

int32_t ndx_PageWritten(uint32_t page) {
  NdxControl* c = xbCurrentIndex;
  if (c->flags & kNdxFlagReadOnly) return xbFail(kXbReadOnly);
  if (page < 1 || page >= c->page_count) return xbFail(kXbFilePointerRepositionFailed);
  if (c->buffers_in_use == 0) return xbFail(kXbNoIndexPages);
  int32_t i = FindSlot(c, page);
  if (i < 0) return xbFail(kXbPageNotLoaded);
  NdxPageBuffer* b = &c->buffers[i];
  if (!(c->flags & kNdxFlagWriteThrough)) {
    b->state |= kNdxBufDirty;
    c->tags[0]->modified = 1;
    c->modified = 1;
    return 0;
  }
  int32_t rc = WriteSlot(c, b);
  if (rc < 0) return rc;
  if ((c->flags & kNdxFlagShared) && c->lock_state != kNdxLocked)
    ReleaseSlot(c, static_cast<uint32_t>(i));
  return 0;
}

int32_t ndx_WriteHeaderWord(uint32_t offset, uint32_t value) {
  NdxControl* c = xbCurrentIndex;
  uint8_t b[4];
  xbPutLe32(b, value);
  int32_t rc = xbFileWriteAt(c->file, offset, b, 4, ndx_Commit(c));
  return rc < 0 ? xbFail(rc) : 0;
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
    uint32_t next = xbGetLe32(d + 4);
    // The list lives only in this process; a page that no longer carries the mark was reused
    // behind our back, so the rest of the list is dropped.
    if (d[0] != kFreedMark || next >= c->page_count) {
      c->first_free = 0;
      p = 0;
    } else {
      if ((rc = ndx_KeepPage(p, d)) < 0) return rc;
      c->first_free = next;
    }
  }
  bool appended = false;
  if (!p) {
    if (c->page_count >= kMaxPages) return xbFail(kXbFileCorrupted);
    p = c->page_count;
    ++c->page_count;
    // The file holds the page at once (the verifier and other readers size the tree from the
    // file's length); its bytes are the zeros the extension gives, so the slot is zero-filled
    // instead of read back. An index no other process reads is extended ahead, an eighth of its
    // pages at a time, and cut back to its pages at write-back.
    appended = true;
    if (c->grown_pages > 0) {
      --c->grown_pages;
    } else {
      uint32_t ahead = 0;
      if (!(c->flags & (kNdxFlagShared | kNdxFlagWriteThrough))) {
        ahead = c->page_count / 8;
        if (ahead < kGrowMinPages) ahead = kGrowMinPages;
        if (ahead > kGrowMaxPages) ahead = kGrowMaxPages;
        if (ahead > kMaxPages - c->page_count) ahead = kMaxPages - c->page_count;
      }
      if ((rc = xbFileTruncate(c->file, (c->page_count + ahead) << kNdxPageShift)) < 0) {
        --c->page_count;
        return xbFail(rc);
      }
      c->grown_pages = ahead;
    }
    if ((rc = ndx_HeaderChanged(kNdxHdrPageCount, c->page_count)) < 0) return rc;
  }
  uint8_t* d = nullptr;
  if ((rc = FetchPage(p, &d, appended)) < 0) {
    if (appended) {
      --c->page_count;
      // The page the file holds for it stays among those extended ahead.
      if (!(c->flags & (kNdxFlagShared | kNdxFlagWriteThrough))) ++c->grown_pages;
    }
    return rc;
  }
  // A freed page taken again was a hit, which may have left its slot where it was.
  MoveToFront(c, static_cast<uint32_t>(FindSlot(c, p)));
  c->buffers[c->order_first].state |= kNdxBufInUse | kNdxBufDirty;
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
  if ((rc = ndx_KeepPage(page, d)) < 0) return rc;
  d[0] = kFreedMark;
  xbPutLe32(d + 4, c->first_free);
  if ((rc = ndx_PageWritten(page)) < 0) return rc;
  c->first_free = page;
  return 0;
}

void ndx_BeginUndo() {
  NdxControl* c = xbCurrentIndex;
  NdxUndo& u = c->undo;
  u.count = 0;
  u.active = 1;
  u.root = c->tags[0]->root;
  u.page_count = c->page_count;
  u.first_free = c->first_free;
  u.grown_pages = c->grown_pages;
}

void ndx_EndUndo() {
  NdxUndo& u = xbCurrentIndex->undo;
  u.active = 0;
  u.count = 0;
}

int32_t ndx_ReserveUndo(uint32_t pages) {
  NdxUndo& u = xbCurrentIndex->undo;
  if (pages <= u.capacity) return 0;
  // A few more than asked, so that a tree that grows by a level does not ask again at once.
  pages += 4;
  void* block = nullptr;
  int32_t rc = xbAlloc(&block, static_cast<size_t>(pages) * (kNdxPageSize + sizeof(uint32_t)));
  if (rc < 0 || !block) return xbFail(kXbMemoryAllocationError);
  uint8_t* images = static_cast<uint8_t*>(block);
  uint32_t* numbers =
      reinterpret_cast<uint32_t*>(images + static_cast<size_t>(pages) * kNdxPageSize);
  if (u.count > 0) {
    std::memcpy(images, u.images, static_cast<size_t>(u.count) * kNdxPageSize);
    std::memcpy(numbers, u.pages, u.count * sizeof(uint32_t));
  }
  xbFree(u.images);
  u.images = images;
  u.pages = numbers;
  u.capacity = pages;
  return 0;
}

int32_t ndx_KeepPage(uint32_t page, const uint8_t* data) {
  NdxUndo& u = xbCurrentIndex->undo;
  if (!u.active) return 0;
  // A page the change appended has no image to keep: it goes as a whole.
  if (page >= u.page_count) return 0;
  for (uint32_t k = 0; k < u.count; ++k)
    if (u.pages[k] == page) return 0;
  if (u.count >= u.capacity) return xbFail(kXbMemoryAllocationError);
  std::memcpy(u.images + static_cast<size_t>(u.count) * kNdxPageSize, data, kNdxPageSize);
  u.pages[u.count++] = page;
  return 0;
}

int32_t ndx_GetNodeToChange(uint32_t page, uint8_t** data, uint32_t* count) {
  int32_t rc = ndx_GetNode(page, data, count);
  if (rc < 0) return rc;
  return ndx_KeepPage(page, *data);
}

// Pages changed in the cache are put back there, marked to be written, so that a write-back
// writes the old bytes over whatever of the change an eviction wrote already. A page no longer in
// the cache was written at its eviction: it takes a slot again (one that needs no write to free,
// when there is one) or, failing that, is written where it lies. In write-through mode every page
// and header word the change wrote is written again at once.
int32_t ndx_RestoreUndo() {
  NdxControl* c = xbCurrentIndex;
  NdxTag* t = c->tags[0];
  NdxUndo& u = c->undo;
  if (!u.active) return 0;
  u.active = 0;
  // The failure being undone is still the last error, which the file primitives would return.
  xbLastError = 0;
  const bool through = (c->flags & kNdxFlagWriteThrough) != 0;
  const uint16_t flush = ndx_Commit(c);
  const bool changed = u.count > 0 || c->page_count != u.page_count || t->root != u.root;
  bool lost = false;
  if (c->page_count > u.page_count) {
    // The pages appended go, slots and all. A file extended ahead keeps them as room to grow.
    for (uint32_t i = 0; i < c->buffers_allocated; ++i) {
      const NdxPageBuffer& b = c->buffers[i];
      if ((b.state & kNdxBufInUse) && b.owner == kNdxOwnerTag && b.page >= u.page_count)
        ReleaseSlot(c, i);
    }
    if (!(c->flags & (kNdxFlagShared | kNdxFlagWriteThrough)))
      c->grown_pages += c->page_count - u.page_count;
    else if (xbFileTruncate(c->file, u.page_count << kNdxPageShift) < 0)
      lost = true;
    c->page_count = u.page_count;
    if (through && ndx_WriteHeaderWord(kNdxHdrPageCount, u.page_count) < 0) lost = true;
  }
  for (uint32_t k = u.count; k-- > 0;) {
    const uint32_t page = u.pages[k];
    const uint8_t* image = u.images + static_cast<size_t>(k) * kNdxPageSize;
    int32_t i = FindSlot(c, page);
    uint8_t* d = nullptr;
    if (i < 0 && !through && FetchPage(page, &d, true) >= 0) i = FindSlot(c, page);
    if (i >= 0) {
      NdxPageBuffer* b = &c->buffers[i];
      std::memcpy(b->data, image, kNdxPageSize);
      b->state |= kNdxBufDirty;
      if (through && WriteSlot(c, b) < 0) lost = true;
    } else if (xbFileWriteAt(c->file, page << kNdxPageShift, image, kNdxPageSize, flush) < 0) {
      lost = true;
    }
  }
  if (t->root != u.root) {
    t->root = u.root;
    if (through && ndx_WriteHeaderWord(kNdxHdrRoot, u.root) < 0) lost = true;
  }
  c->first_free = u.first_free;
  if (changed && !through) {
    c->modified = 1;
    t->modified = 1;
  }
  u.count = 0;
  if (!lost) return 0;
  // The tree may be broken: this handle changes nothing more, and the file carries the changing
  // mark (an exclusive writer's is there already), so that it is refused at open until rebuilt.
  c->flags |= kNdxFlagDamaged;
  if (c->changing == kNdxMarkNone)
    xbFileWriteAt(c->file, kNdxHdrChanging, &kNdxChangingMark, 1, flush);
  c->changing = kNdxMarkFound;
  return xbFail(kXbFileCorrupted);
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
    rc = WriteDirtySlots(c);
    if (rc >= 0) {
      uint8_t hdr[8];
      xbPutLe32(hdr + kNdxHdrRoot, t->root);
      xbPutLe32(hdr + kNdxHdrPageCount, c->page_count);
      rc = xbFileWriteAt(c->file, 0, hdr, 8, 0);
      // The pages the file was extended by ahead go.
      if (rc >= 0 && c->grown_pages > 0) {
        rc = xbFileTruncate(c->file, c->page_count << kNdxPageShift);
        if (rc >= 0) c->grown_pages = 0;
      }
      // Pages reach the file only while the tag is modified (at eviction, or here): an index not
      // changed since its last write-back has nothing of its own to commit. It stays modified
      // until the commit is done, so that a failed one is tried again and no changing mark goes
      // before its pages are durable.
      if (rc >= 0) rc = xbFileCommit(c->file);
      if (rc >= 0) {
        t->modified = 0;
        c->modified = 0;
      }
    }
    if (locked_here) {
      int32_t urc = ndx_UnlockIndex();
      if (rc >= 0 && urc < 0) rc = urc;
    }
    if (rc < 0) return xbFail(rc);
  }
  return 0;
}

namespace {

// Every page of the tag leaves the cache.
void ReleaseTagSlots(NdxControl* c) {
  // From the least recently used up, so that every slot released lands where the walk has been.
  for (uint32_t i = c->last_in_use; i != kNdxNoSlot;) {
    uint32_t newer = c->buffers[i].prev;
    if (c->buffers[i].owner == kNdxOwnerTag) ReleaseSlot(c, i);
    i = newer;
  }
}

// The pages, and the position with them.
void ReleaseTagPages(NdxControl* c) {
  c->tags[0]->top = -1;
  ReleaseTagSlots(c);
}

}  // namespace

void ndx_DropTagPages() {
  NdxControl* c = xbCurrentIndex;
  if (!(c->flags & kNdxFlagShared) || !(c->flags & kNdxFlagWriteThrough)) return;
  // Under the lock no other process changes the file: the pages and the position serve the
  // operations that follow until the lock is given up (a write's duplicate check and its
  // insertions read the same pages).
  if (c->lock_state == kNdxLocked) return;
  ReleaseTagPages(c);
}

// Clean pages may be older than the file once another process held the lock. The position's
// page stack may then name pages that now hold other entries: it is let go, and the next step
// finds the entry last returned again (the saved key and record number).
void ndx_DiscardCleanPages() {
  NdxControl* c = xbCurrentIndex;
  c->tags[0]->top = -1;
  for (uint32_t i = c->last_in_use; i != kNdxNoSlot;) {
    uint32_t newer = c->buffers[i].prev;
    if (!(c->buffers[i].state & kNdxBufDirty)) ReleaseSlot(c, i);
    i = newer;
  }
}

int32_t ndx_RereadHeader() {
  NdxControl* c = xbCurrentIndex;
  uint8_t hdr[8];
  int32_t rc = xbFileReadAt(c->file, 0, hdr, 8);
  if (rc < 0) return xbFail(rc);
  uint32_t root = xbGetLe32(hdr + kNdxHdrRoot);
  uint32_t count = xbGetLe32(hdr + kNdxHdrPageCount);
  if (root < 1 || root >= count) return xbFail(kXbInvalidRootPage);
  if (count != c->page_count || root != c->tags[0]->root) {
    // Another process changed the tree: pages freed here may have been reused there.
    c->first_free = 0;
  }
  c->tags[0]->root = root;
  c->page_count = count;
  return 0;
}

int32_t ndx_RefreshUnlocked() {
  NdxControl* c = xbCurrentIndex;
  if (!(c->flags & kNdxFlagStale) || c->lock_state == kNdxLocked) return 0;
  if (!(c->flags & kNdxFlagWriteThrough))
    ndx_DiscardCleanPages();
  else
    ReleaseTagPages(c);  // a position kept under a lock given up since
  return ndx_RereadHeader();
}

int32_t ndx_LockIndex() {
  NdxControl* c = xbCurrentIndex;
  int32_t rc = xbLockRegion(c->file, 0, kNdxLockOffset, kNdxLockLength);
  if (rc < 0) return xbFail(rc);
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
    if ((c->flags & kNdxFlagShared) && !(c->flags & kNdxFlagReadOnly) &&
        (c->modified || c->tags[0]->modified)) {
      if ((rc = ndx_WriteBackTag()) < 0) return rc;
    }
    rc = xbLockRegion(c->file, 1, kNdxLockOffset, kNdxLockLength);
    if (rc < 0) return xbFail(rc);
    c->lock_state = kNdxUnlocked;
    // What the lock kept is another process's to change from now on. The position goes at the
    // next operation, which finds the entry again (the cache is stale from here).
    if ((c->flags & kNdxFlagShared) && (c->flags & kNdxFlagWriteThrough)) ReleaseTagSlots(c);
  }
  if (c->flags & kNdxFlagShared) {
    c->flags |= kNdxFlagStale;
    // Pages freed while we held the lock may be reused by the next holder.
    c->first_free = 0;
  }
  return 0;
}
