// Adding a key: find its place, insert it into the leaf, split full pages on the way up and grow
// a new root when the old one splits.
#include <cstring>

#include "engine/ndx/ndx_internal.h"
#include "engine/ndx/ndx_invariants.h"

namespace {

// Entries of a page plus one, laid out like a page (count, entries, pointer after the last).
constexpr uint32_t kCombinedBytes = 4 + kNdxMaxItemBytes + 2 * (kNdxMaxKeyLength + 8) + 8;

// Inserts entry at pos of the page on level `level` of the page stack. right, when not 0, is the
// page that the pointer following the new entry must lead to (the upper half of a split below).
int32_t InsertAt(int32_t level, uint32_t pos, const uint8_t* entry, uint32_t right, bool* split) {
  NdxTag* t = xbCurrentTag;
  const uint32_t item = t->item_size, m = t->max_keys, rest = t->rest;
  uint8_t sep[kNdxMaxKeyLength + 8];
  for (;;) {
    uint32_t page = t->stack[level].page;
    uint8_t* d = nullptr;
    uint32_t n = 0;
    int32_t rc = ndx_GetNodeToChange(page, &d, &n);
    if (rc < 0) return rc;
    if (pos > n) return xbFail(kXbFileCorrupted);
    bool leaf = NdxChild(t, d, n) == 0;
    if (n < m) {
      std::memmove(d + NdxEntryOffset(t, pos + 1), d + NdxEntryOffset(t, pos),
                   NdxEntryOffset(t, n) + 4 - NdxEntryOffset(t, pos));
      std::memcpy(d + NdxEntryOffset(t, pos), entry, item);
      if (right) xbPutLe32(d + NdxEntryOffset(t, pos + 1) + kNdxEntryChild, right);
      xbPutLe32(d, n + 1);
      t->stack[level].pos = static_cast<int32_t>(pos);
      return ndx_PageWritten(page);
    }

    // Full: the M + 1 entries are split between this page (the lower part) and a new one.
    uint8_t b[kCombinedBytes];
    std::memset(b, 0, sizeof b);
    std::memcpy(b, d, NdxEntryOffset(t, n) + 4);
    std::memmove(b + NdxEntryOffset(t, pos + 1), b + NdxEntryOffset(t, pos),
                 NdxEntryOffset(t, n) + 4 - NdxEntryOffset(t, pos));
    std::memcpy(b + NdxEntryOffset(t, pos), entry, item);
    if (right) xbPutLe32(b + NdxEntryOffset(t, pos + 1) + kNdxEntryChild, right);

    uint32_t np = 0;
    uint8_t* nd = nullptr;
    if ((rc = ndx_NewPage(&np, &nd)) < 0) return rc;
    std::memset(nd, 0, kNdxPageSize);
    uint32_t upper = NdxEntryOffset(t, m + 1) + 4 - NdxEntryOffset(t, rest + 1);
    std::memcpy(nd + kNdxPageHeader, b + NdxEntryOffset(t, rest + 1), upper);
    xbPutLe32(nd, m - rest);
    if ((rc = ndx_PageWritten(np)) < 0) return rc;

    if ((rc = ndx_GetPage(page, &d)) < 0) return rc;
    std::memset(d, 0, kNdxPageSize);
    if (leaf) {
      std::memcpy(d + kNdxPageHeader, b + kNdxPageHeader, (rest + 1) * item);
      xbPutLe32(d, rest + 1);
    } else {
      // The last lower entry leaves: its key goes up, its child stays as the pointer after.
      std::memcpy(d + kNdxPageHeader, b + kNdxPageHeader, rest * item + 4);
      xbPutLe32(d, rest);
    }
    if ((rc = ndx_PageWritten(page)) < 0) return rc;
    *split = true;

    xbPutLe32(sep + kNdxEntryChild, page);
    xbPutLe32(sep + kNdxEntryRecno, 0);
    std::memcpy(sep + kNdxEntryKey, b + NdxEntryOffset(t, rest) + kNdxEntryKey, t->key_length);
    if (pos <= rest) {
      t->stack[level].pos = static_cast<int32_t>(pos);
    } else {
      t->stack[level].page = np;
      t->stack[level].pos = static_cast<int32_t>(pos - rest - 1);
    }

    if (level == 0) {
      uint32_t nr = 0;
      uint8_t* rd = nullptr;
      if ((rc = ndx_NewPage(&nr, &rd)) < 0) return rc;
      std::memset(rd, 0, kNdxPageSize);
      std::memcpy(rd + kNdxPageHeader, sep, item);
      xbPutLe32(rd + NdxEntryOffset(t, 1) + kNdxEntryChild, np);
      xbPutLe32(rd, 1);
      if ((rc = ndx_PageWritten(nr)) < 0) return rc;
      t->root = nr;
      return ndx_HeaderChanged(kNdxHdrRoot, nr);
    }
    --level;
    pos = static_cast<uint32_t>(t->stack[level].pos);
    entry = sep;
    right = np;
  }
}

}  // namespace

int32_t xbNdxAddKeyBytes(int32_t handle, const void* key, uint32_t length, uint32_t recno) {
  bool locked_here = false;
  int32_t rc = ndx_BeginKeyChange(handle, key, &locked_here);
  if (rc < 0) return rc;
  NdxTag* t = xbCurrentTag;
  uint8_t entry[kNdxMaxKeyLength + 8];
  xbPutLe32(entry + kNdxEntryChild, 0);
  xbPutLe32(entry + kNdxEntryRecno, recno);
  uint8_t* k = entry + kNdxEntryKey;
  ndx_PadKey(key, length, k);

  // A key equal to others takes its record's place among them.
  int32_t r =
      t->unique ? ndx_Find(k, t->key_length, 0, kNdxSeekPrefix) : ndx_FindPlace(k, recno, false);
  if (r < 0) return ndx_EndChange(r, locked_here);
  if (t->unique && r == 0) return ndx_EndChange(kNdxWarnDuplicate, locked_here);
  uint32_t pos;
  if (r == kNdxWarnEmpty) {
    uint8_t* d = nullptr;
    uint32_t n = 0;
    if ((rc = ndx_GetNode(t->root, &d, &n)) < 0) return ndx_EndChange(rc, locked_here);
    if (NdxChild(t, d, n) != 0) return ndx_EndChange(xbFail(kXbFileCorrupted), locked_here);
    t->top = 0;
    t->stack[0].page = t->root;
    pos = 0;
  } else if (r == kNdxPastEnd) {
    pos = static_cast<uint32_t>(t->stack[t->top].pos) + 1;
  } else {
    pos = static_cast<uint32_t>(t->stack[t->top].pos);
  }
  const NdxGround ground = ndx_CheckGround();
  // Each level may split into a new page, and the root grow a new one above it.
  bool split = false;
  rc = ndx_ReserveUndo(2 * static_cast<uint32_t>(t->top + 1) + 1);
  if (rc >= 0) rc = InsertAt(t->top, pos, entry, 0, &split);
  if (rc < 0) return ndx_EndChange(rc, locked_here);
  if (split) {
    // The levels above a split no longer match the stack; find the new entry afresh.
    r = ndx_Find(k, t->key_length, recno, kNdxSeekRecord);
    if (r < 0) return ndx_EndChange(r, locked_here);
  }
  ndx_CheckChange(ground);
  return ndx_EndChange(0, locked_here);
}

int32_t xbNdxAddKey(int32_t handle, const void* key, uint32_t recno) {
  return xbNdxAddKeyBytes(handle, key, kNdxKeyToNul, recno);
}
