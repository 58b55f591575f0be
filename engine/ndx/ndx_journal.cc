// The journal of a write-through index's key changes, and its roll-back.
//
// A change of a B-tree may write several pages (a split writes the page, its new sibling, the
// parent and perhaps a new root and the header), one write after another; a writer that dies
// between them leaves a tree that has lost keys or leads nowhere. With a journal hook set, a
// change keeps its writes in the cache until its end. Then:
//   - a change that altered one page and nothing else writes that page: one write of 512 bytes
//     at a page's offset, which a death cannot cut in two;
//   - any other change first hands the hook a record of the images its pages had before it (the
//     undo images the change keeps anyway) with the header's root and page count as it found
//     them, and only after the hook returned writes the file's growth, its pages and the header;
//     then it tells the hook the record is spent.
// A death before the record was handed over leaves the file as it was; a death after leaves a
// record with which xbNdxRollBack puts the tree back as it was before the change, whatever part of
// the change reached the file. The writes go in the order the change made them without a journal
// (the page count first, the pages as the change first wrote each, the root last), so that a
// station that reads the tree without its lock meets what it met before. Should the cache run
// out of room in the middle of a change, the record is handed over before the page that must go
// is written, and handed over again, with the images kept since, before the change's next write.
//
// Record layout (little-endian): magic, old root, old page count, new root, new page count, the
// index's identity (a checksum of its key length, item size, key type, unique flag, keys per page
// and expression), image count n, then n times (page number, 512 bytes), then a checksum (FNV-1a
// over everything before it). A roll-back checks that the index is the one the record was made
// for and that its header is the one the change found or made: a file put in the index's place
// since (another set made under the same name) is not touched.
#include <cstring>

#include "engine/ndx/ndx_internal.h"

namespace {

constexpr uint32_t kRecordMagic = 0x4A584E44;  // "DNXJ" as its bytes lie
constexpr uint32_t kRecordHead = 28;
constexpr uint32_t kOffOldRoot = 4, kOffOldPages = 8, kOffNewRoot = 12, kOffNewPages = 16;
constexpr uint32_t kOffIdentity = 20, kOffImages = 24;
constexpr uint32_t kImageBytes = 4 + kNdxPageSize;
constexpr uint32_t kChecksumBytes = 4;

uint32_t Checksum(const uint8_t* p, uint32_t n) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// What makes the tag this index: a file of another key under its name has another identity.
uint32_t Identity(const NdxTag* t) {
  uint8_t facts[16];
  xbPutLe32(facts, t->key_length);
  xbPutLe32(facts + 4, t->item_size);
  xbPutLe32(facts + 8, t->max_keys);
  facts[12] = t->key_type;
  facts[13] = t->unique;
  facts[14] = facts[15] = 0;
  uint32_t h = Checksum(facts, sizeof facts);
  for (const char* p = t->expression; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
  return h;
}

uint32_t RecordLength(uint32_t images) {
  return kRecordHead + images * kImageBytes + kChecksumBytes;
}

int32_t WriteSlot(NdxControl* c, NdxPageBuffer& b) {
  if (b.owner != kNdxOwnerTag || !(b.state & kNdxBufInUse) || !(b.state & kNdxBufDirty)) return 0;
  int32_t rc = xbFileWriteAt(c->file, b.page << kNdxPageShift, b.data, kNdxPageSize, ndx_Commit(c));
  if (rc < 0) return xbFail(rc);
  b.state &= static_cast<uint8_t>(~kNdxBufDirty);
  return 0;
}

// The change's pages in the order it wrote them, then any other it left dirty.
int32_t WriteDirtyPages(NdxControl* c) {
  const NdxJournal& j = c->journal;
  for (uint32_t k = 0; k < j.order_count; ++k) {
    for (uint32_t i = 0; i < c->buffers_allocated; ++i) {
      NdxPageBuffer& b = c->buffers[i];
      if (b.page != j.order[k] || b.owner != kNdxOwnerTag || !(b.state & kNdxBufInUse)) continue;
      int32_t rc = WriteSlot(c, b);
      if (rc < 0) return rc;
      break;
    }
  }
  for (uint32_t i = 0; i < c->buffers_allocated; ++i) {
    int32_t rc = WriteSlot(c, c->buffers[i]);
    if (rc < 0) return rc;
  }
  return 0;
}

// The file holds at least `pages` pages: a change's new pages are in it before its header says
// so.
int32_t Extend(NdxControl* c, uint32_t pages) {
  uint32_t size = 0;
  int32_t rc = xbFileSize(c->file, &size);
  if (rc < 0) return xbFail(rc);
  if (size >= (pages << kNdxPageShift)) return 0;
  rc = xbFileTruncate(c->file, pages << kNdxPageShift);
  return rc < 0 ? xbFail(rc) : 0;
}

int32_t WriteWord(NdxControl* c, uint32_t offset, uint32_t value) {
  uint8_t b[4];
  xbPutLe32(b, value);
  int32_t rc = xbFileWriteAt(c->file, offset, b, 4, ndx_Commit(c));
  return rc < 0 ? xbFail(rc) : 0;
}

int32_t WriteHeader(NdxControl* c, uint32_t root, uint32_t page_count) {
  uint8_t hdr[8];
  xbPutLe32(hdr + kNdxHdrRoot, root);
  xbPutLe32(hdr + kNdxHdrPageCount, page_count);
  int32_t rc = xbFileWriteAt(c->file, 0, hdr, sizeof hdr, ndx_Commit(c));
  return rc < 0 ? xbFail(rc) : 0;
}

}  // namespace

int32_t ndx_DeferPage(uint32_t page) {
  NdxJournal& j = xbCurrentIndex->journal;
  for (uint32_t k = 0; k < j.order_count; ++k)
    if (j.order[k] == page) return 0;
  if (j.order_count == j.order_room) {
    uint32_t room = j.order_room == 0 ? 16 : j.order_room * 2;
    void* p = j.order;
    int32_t rc = p ? xbRealloc(&p, room * sizeof(uint32_t)) : xbAlloc(&p, room * sizeof(uint32_t));
    if (rc < 0 || !p) return xbFail(kXbMemoryAllocationError);
    j.order = static_cast<uint32_t*>(p);
    j.order_room = room;
  }
  j.order[j.order_count++] = page;
  return 0;
}

bool ndx_Deferring() {
  const NdxControl* c = xbCurrentIndex;
  return c != nullptr && c->journal.proc != nullptr && c->undo.active &&
         (c->flags & kNdxFlagWriteThrough) && !(c->flags & kNdxFlagReadOnly);
}

int32_t ndx_JournalBeforeWrite() {
  NdxControl* c = xbCurrentIndex;
  NdxJournal& j = c->journal;
  const NdxUndo& u = c->undo;
  NdxTag* t = c->tags[0];
  if (j.proc == nullptr || (j.handed && j.covered == u.count && j.handed_root == t->root &&
                            j.handed_pages == c->page_count))
    return 0;
  const uint32_t length = RecordLength(u.count);
  if (length > j.record_room) {
    void* p = j.record;
    int32_t rc = p ? xbRealloc(&p, length) : xbAlloc(&p, length);
    if (rc < 0 || !p) return xbFail(kXbMemoryAllocationError);
    j.record = static_cast<uint8_t*>(p);
    j.record_room = length;
  }
  uint8_t* r = j.record;
  xbPutLe32(r, kRecordMagic);
  xbPutLe32(r + kOffOldRoot, u.root);
  xbPutLe32(r + kOffOldPages, u.page_count);
  xbPutLe32(r + kOffNewRoot, t->root);
  xbPutLe32(r + kOffNewPages, c->page_count);
  xbPutLe32(r + kOffIdentity, Identity(t));
  xbPutLe32(r + kOffImages, u.count);
  for (uint32_t k = 0; k < u.count; ++k) {
    uint8_t* at = r + kRecordHead + k * kImageBytes;
    xbPutLe32(at, u.pages[k]);
    std::memcpy(at + 4, u.images + static_cast<size_t>(k) * kNdxPageSize, kNdxPageSize);
  }
  xbPutLe32(r + length - kChecksumBytes, Checksum(r, length - kChecksumBytes));
  int32_t rc = j.proc(j.context, r, length);
  if (rc < 0) return xbFail(rc);
  j.handed = 1;
  j.covered = u.count;
  j.handed_root = t->root;
  j.handed_pages = c->page_count;
  return 0;
}

// Requires: deferring, and the change succeeded so far.
int32_t ndx_FlushChange() {
  NdxControl* c = xbCurrentIndex;
  NdxTag* t = c->tags[0];
  const NdxUndo& u = c->undo;
  uint32_t dirty = 0, only = kNdxNoSlot;
  uint32_t i = c->order_first;
  for (uint32_t n = 0; n < c->buffers_in_use; ++n, i = c->buffers[i].next) {
    const NdxPageBuffer& b = c->buffers[i];
    if (b.owner == kNdxOwnerTag && (b.state & kNdxBufDirty)) {
      ++dirty;
      only = i;
    }
  }
  const bool grown = c->page_count > u.page_count;
  const bool header = c->journal.header || grown || t->root != u.root;
  if (dirty == 0 && !header) return 0;
  if (dirty == 1 && !header && !c->journal.handed) return WriteSlot(c, c->buffers[only]);
  int32_t rc = ndx_JournalBeforeWrite();
  if (rc >= 0 && grown) rc = Extend(c, c->page_count);
  if (rc >= 0 && c->page_count != u.page_count) rc = WriteWord(c, kNdxHdrPageCount, c->page_count);
  if (rc >= 0) rc = WriteDirtyPages(c);
  if (rc >= 0 && t->root != u.root) rc = WriteWord(c, kNdxHdrRoot, t->root);
  return rc < 0 ? xbFail(rc) : 0;
}

void ndx_SpendJournal() {
  NdxJournal& j = xbCurrentIndex->journal;
  if (j.handed && j.proc != nullptr) {
    int32_t saved = xbLastError;
    j.proc(j.context, nullptr, 0);
    xbLastError = saved;
  }
  j.handed = 0;
  j.covered = 0;
  j.header = 0;
  j.order_count = 0;
}

int32_t xbNdxSetJournal(int32_t handle, xbNdxJournalProc proc, void* context) {
  int32_t rc = xbSelectIndexFile(handle);
  if (rc < 0) return rc;
  NdxJournal& j = xbCurrentIndex->journal;
  j.proc = proc;
  j.context = proc != nullptr ? context : nullptr;
  j.handed = 0;
  j.covered = 0;
  j.header = 0;
  j.order_count = 0;
  return 0;
}

uint32_t xbNdxJournalRoom(int32_t handle) {
  if (xbSelectIndex(handle) < 0) {
    xbLastError = 0;
    return 0;
  }
  // The most images a change keeps: a split on every level, each with a page taken, and a new
  // root (the undo reserves this many, and a few more).
  const uint32_t images = 2 * static_cast<uint32_t>(xbCurrentTag->max_depth) + 5;
  return RecordLength(images);
}

int32_t xbNdxRollBack(int32_t handle, const uint8_t* record, uint32_t length) {
  int32_t rc = xbSelectIndex(handle);
  if (rc < 0) return rc;
  NdxControl* c = xbCurrentIndex;
  NdxTag* t = xbCurrentTag;
  if (record == nullptr || length < RecordLength(0) || xbGetLe32(record) != kRecordMagic)
    return xbFail(kXbFileCorrupted);
  const uint32_t images = xbGetLe32(record + kOffImages);
  const uint32_t root = xbGetLe32(record + kOffOldRoot);
  const uint32_t page_count = xbGetLe32(record + kOffOldPages);
  const uint32_t new_root = xbGetLe32(record + kOffNewRoot);
  const uint32_t new_pages = xbGetLe32(record + kOffNewPages);
  if (images > (length - RecordLength(0)) / kImageBytes || length != RecordLength(images) ||
      xbGetLe32(record + length - kChecksumBytes) != Checksum(record, length - kChecksumBytes) ||
      root < 1 || root >= page_count || xbGetLe32(record + kOffIdentity) != Identity(t))
    return xbFail(kXbFileCorrupted);
  for (uint32_t k = 0; k < images; ++k) {
    uint32_t page = xbGetLe32(record + kRecordHead + k * kImageBytes);
    if (page < 1 || page >= page_count) return xbFail(kXbFileCorrupted);
  }
  if (c->flags & kNdxFlagReadOnly) return xbFail(kXbReadOnly);
  bool locked_here = false;
  if ((c->flags & kNdxFlagShared) && c->lock_state != kNdxLocked) {
    if (!(c->flags & kNdxFlagLockOnDemand)) return xbFail(kXbMustLockFirst);
    if ((rc = ndx_LockIndex()) < 0) return rc;
    locked_here = true;
  } else if ((rc = ndx_RereadHeader()) < 0) {
    return rc;
  }
  // The header as the change found it, as it made it, or between the two: any other is a file
  // that took the index's place since, which the record does not describe.
  const uint32_t low = page_count < new_pages ? page_count : new_pages;
  const uint32_t high = page_count < new_pages ? new_pages : page_count;
  if ((t->root != root && t->root != new_root) || c->page_count < low || c->page_count > high) {
    if (locked_here) ndx_UnlockIndex();
    return xbFail(kXbFileCorrupted);
  }
  const uint16_t flush = ndx_Commit(c);
  for (uint32_t k = 0; k < images && rc >= 0; ++k) {
    const uint8_t* at = record + kRecordHead + k * kImageBytes;
    rc = xbFileWriteAt(c->file, xbGetLe32(at) << kNdxPageShift, at + 4, kNdxPageSize, flush);
  }
  if (rc >= 0) rc = WriteHeader(c, root, page_count);
  uint32_t size = 0;
  if (rc >= 0) rc = xbFileSize(c->file, &size);
  if (rc >= 0 && size > (page_count << kNdxPageShift))
    rc = xbFileTruncate(c->file, page_count << kNdxPageShift);
  if (rc >= 0) rc = xbFileCommit(c->file);
  // Whatever the cache held describes the tree before the roll-back.
  for (uint32_t i = 0; i < c->buffers_allocated; ++i) {
    NdxPageBuffer& b = c->buffers[i];
    if ((b.state & kNdxBufInUse) && b.owner == kNdxOwnerTag)
      b.state &= static_cast<uint8_t>(~kNdxBufDirty);
  }
  ndx_DiscardCleanPages();
  t->has_saved = 0;
  if (rc >= 0) {
    t->root = root;
    c->page_count = page_count;
    c->first_free = 0;
    c->grown_pages = 0;
  }
  if (locked_here) {
    int32_t saved = rc < 0 ? rc : 0;
    xbLastError = 0;
    ndx_UnlockIndex();
    rc = saved;
  }
  if (rc < 0) return xbFail(rc);
  xbLastError = 0;
  return 0;
}

int32_t xbNdxMarkChanging(int32_t handle) {
  int32_t rc = xbSelectIndexFile(handle);
  if (rc < 0) return rc;
  return ndx_MarkChanging();
}
