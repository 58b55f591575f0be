// Deleting a key: remove the entry, keep separators equal to the last key of their subtree, free
// pages left empty, collapse the root, and leave the position on the entry that followed.
#include <cstring>

#include "engine/ndx/ndx_internal.h"
#include "engine/ndx/ndx_invariants.h"

namespace {

// Writes key over the separator of the first ancestor above level whose position is a keyed
// entry: that separator bounds the subtree whose last key changed.
int32_t RewriteSeparator(int32_t level, const uint8_t* key) {
  NdxTag* t = xbCurrentTag;
  for (int32_t lv = level - 1; lv >= 0; --lv) {
    uint8_t* d = nullptr;
    uint32_t n = 0;
    int32_t rc = ndx_GetNodeToChange(t->stack[lv].page, &d, &n);
    if (rc < 0) return rc;
    int32_t pos = t->stack[lv].pos;
    if (pos < static_cast<int32_t>(n)) {
      std::memcpy(d + NdxEntryOffset(t, static_cast<uint32_t>(pos)) + kNdxEntryKey, key,
                  t->key_length);
      return ndx_PageWritten(t->stack[lv].page);
    }
  }
  return 0;
}

// Removes the entry at the position of the leaf level and repairs the tree above it.
// *emptied is set when the index has no keys left.
int32_t RemoveAtPosition(bool* emptied) {
  NdxTag* t = xbCurrentTag;
  int32_t level = t->top;
  bool leaf = true;
  uint8_t last[kNdxMaxKeyLength];
  for (;;) {
    uint32_t page = t->stack[level].page;
    int32_t pos = t->stack[level].pos;
    uint8_t* d = nullptr;
    uint32_t n = 0;
    int32_t rc = ndx_GetNodeToChange(page, &d, &n);
    if (rc < 0) return rc;
    if (n == 0 || pos < 0 || pos > static_cast<int32_t>(n) ||
        (leaf && pos == static_cast<int32_t>(n)))
      return xbFail(kXbFileCorrupted);
    bool propagate = false;
    if (!leaf && pos == static_cast<int32_t>(n)) {
      // The pointer after the last entry goes: the last entry's child takes its place and the
      // last entry's key, the last key of that child, bounds what is left.
      std::memcpy(last, NdxKeyAt(t, d, n - 1), t->key_length);
      propagate = true;
      t->stack[level].pos = static_cast<int32_t>(n) - 1;
    } else {
      std::memmove(d + NdxEntryOffset(t, static_cast<uint32_t>(pos)),
                   d + NdxEntryOffset(t, static_cast<uint32_t>(pos) + 1),
                   NdxEntryOffset(t, n) + 4 - NdxEntryOffset(t, static_cast<uint32_t>(pos) + 1));
      if (leaf && pos == static_cast<int32_t>(n) - 1 && n > 1) {
        std::memcpy(last, NdxKeyAt(t, d, n - 2), t->key_length);
        propagate = true;
        t->stack[level].pos = pos - 1;
      }
    }
    uint32_t n1 = n - 1;
    xbPutLe32(d, n1);
    if ((rc = ndx_PageWritten(page)) < 0) return rc;

    if (n1 > 0) return propagate ? RewriteSeparator(level, last) : 0;
    if (leaf) {
      if (level == 0) {
        *emptied = true;
        return 0;
      }
      if ((rc = ndx_FreePage(page)) < 0) return rc;
      --level;
      leaf = false;
      continue;
    }
    // An interior page with no keys left still leads to one child.
    if ((rc = ndx_GetPage(page, &d)) < 0) return rc;
    uint32_t child = NdxChild(t, d, 0);
    if (propagate && (rc = RewriteSeparator(level, last)) < 0) return rc;
    if (level == 0) {
      if ((rc = ndx_FreePage(page)) < 0) return rc;
      t->root = child;
      return ndx_HeaderChanged(kNdxHdrRoot, child);
    }
    uint8_t* pd = nullptr;
    uint32_t pn = 0;
    uint32_t parent = t->stack[level - 1].page;
    if ((rc = ndx_GetNodeToChange(parent, &pd, &pn)) < 0) return rc;
    xbPutLe32(
        pd + NdxEntryOffset(t, static_cast<uint32_t>(t->stack[level - 1].pos)) + kNdxEntryChild,
        child);
    if ((rc = ndx_PageWritten(parent)) < 0) return rc;
    return ndx_FreePage(page);
  }
}

}  // namespace

int32_t xbNdxDeleteKeyBytes(int32_t handle, const void* key, uint32_t length, uint32_t recno) {
  bool locked_here = false;
  int32_t rc = ndx_BeginKeyChange(handle, key, &locked_here);
  if (rc < 0) return rc;
  NdxTag* t = xbCurrentTag;
  uint8_t k[kNdxMaxKeyLength];
  ndx_PadKey(key, length, k);
  int32_t r = ndx_Find(k, t->key_length, recno, t->unique ? kNdxSeekPrefix : kNdxSeekRecord);
  if (r < 0 || r == kNdxWarnEmpty) return ndx_EndChange(r, locked_here);
  if (r != 0) {
    t->top = -1;
    return ndx_EndChange(kNdxWarnNotFound, locked_here);
  }

  // The entry that follows the deleted one, to rest on afterwards.
  NdxStackEntry saved[kNdxMaxStackDepth];
  int32_t saved_top = t->top;
  std::memcpy(saved, t->stack, sizeof(NdxStackEntry) * static_cast<size_t>(saved_top + 1));
  uint8_t next_key[kNdxMaxKeyLength];
  uint32_t next_recno = 0;
  int32_t step = ndx_StepForward();
  if (step < 0) return ndx_EndChange(step, locked_here);
  bool has_next = step == 0;
  if (has_next && (rc = ndx_CurrentEntry(next_key, &next_recno)) < 0)
    return ndx_EndChange(rc, locked_here);
  std::memcpy(t->stack, saved, sizeof(NdxStackEntry) * static_cast<size_t>(saved_top + 1));
  t->top = saved_top;
  const NdxGround ground = ndx_CheckGround();

  // The pages changed are those of the path, the separators above it among them.
  bool emptied = false;
  if ((rc = ndx_ReserveUndo(static_cast<uint32_t>(t->top + 1))) < 0 ||
      (rc = RemoveAtPosition(&emptied)) < 0)
    return ndx_EndChange(rc, locked_here);
  if (emptied) {
    t->top = -1;
    ndx_CheckChange(ground);
    return ndx_EndChange(kNdxWarnEmpty, locked_here);
  }
  r = has_next ? ndx_Find(next_key, t->key_length, next_recno, kNdxSeekRecord) : ndx_Rightmost();
  if (r < 0) return ndx_EndChange(r, locked_here);
  ndx_CheckChange(ground);
  return ndx_EndChange(0, locked_here);
}

int32_t xbNdxDeleteKey(int32_t handle, const void* key, uint32_t recno) {
  return xbNdxDeleteKeyBytes(handle, key, kNdxKeyToNul, recno);
}
