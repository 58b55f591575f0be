// The tree walk: find a key, step forward and backward, leftmost and rightmost leaf. The position
// is the tag's page stack; every page on it is checked against the page bounds, the key count
// maximum, the stack depth and the pages above it, so a damaged file ends a walk with an engine
// code instead of a loop or a read outside a page.
//
// Entries of equal keys stand in record number order: an insertion takes its record's place
// among them, and a walk whose entry went away goes on from that place. An index written
// elsewhere may keep equal keys in another order; every search still finds each of its entries.
#include <cstring>

#include "engine/ndx/ndx_internal.h"

namespace {

// The series the tree's moves take their marks from, process-wide (see NdxControl::moves).
uint32_t move_series = 0;

// A search from the root begins: the position the handle had is given up.
void NoteMove() {
  if (++move_series == 0) ++move_series;  // 0 is no mark
  xbCurrentIndex->moves = move_series;
}

inline bool IsLeaf(const NdxTag* t, const uint8_t* page, uint32_t n) {
  return NdxChild(t, page, n) == 0;
}

// Descends from level (whose position is set) to a leaf, taking child 0 (leftmost) or the pointer
// after the last entry (rightmost) below it.
int32_t DescendEdge(int32_t level, bool rightmost) {
  NdxTag* t = xbCurrentTag;
  for (;;) {
    uint8_t* d = nullptr;
    uint32_t n = 0;
    int32_t rc = ndx_GetNode(t->stack[level].page, &d, &n);
    if (rc < 0) return rc;
    if (IsLeaf(t, d, n)) {
      if (n == 0) return level == 0 ? kNdxWarnEmpty : xbFail(kXbFileCorrupted);
      t->stack[level].pos = rightmost ? static_cast<int32_t>(n) - 1 : 0;
      t->top = level;
      return 0;
    }
    int32_t pos = rightmost ? static_cast<int32_t>(n) : 0;
    t->stack[level].pos = pos;
    if ((rc = ndx_Push(level, NdxChild(t, d, static_cast<uint32_t>(pos)))) < 0) return rc;
    ++level;
  }
}

// From the root down the first or last child of every page; no position when that fails.
int32_t FromRootToEdge(bool last) {
  NdxTag* t = xbCurrentTag;
  NoteMove();
  t->top = -1;
  t->stack[0].page = t->root;
  t->stack[0].pos = 0;
  int32_t rc = DescendEdge(0, last);
  if (rc != 0) t->top = -1;
  return rc;
}

}  // namespace

int32_t ndx_Push(int32_t level, uint32_t page) {
  NdxTag* t = xbCurrentTag;
  if (level + 1 >= t->max_depth) return xbFail(kXbFileCorrupted);
  for (int32_t i = 0; i <= level; ++i)
    if (t->stack[i].page == page) return xbFail(kXbFileCorrupted);
  t->stack[level + 1].page = page;
  t->stack[level + 1].pos = 0;
  return 0;
}

int32_t ndx_Leftmost() {
  return FromRootToEdge(false);
}

int32_t ndx_Rightmost() {
  return FromRootToEdge(true);
}

int32_t ndx_StepForward() {
  NdxTag* t = xbCurrentTag;
  if (t->top < 0) return ndx_Leftmost();
  uint8_t* d = nullptr;
  uint32_t n = 0;
  int32_t leaf = t->top;
  int32_t rc = ndx_GetNode(t->stack[leaf].page, &d, &n);
  if (rc < 0) return rc;
  if (t->stack[leaf].pos + 1 < static_cast<int32_t>(n)) {
    ++t->stack[leaf].pos;
    return 0;
  }
  for (int32_t lv = leaf - 1; lv >= 0; --lv) {
    if ((rc = ndx_GetNode(t->stack[lv].page, &d, &n)) < 0) return rc;
    int32_t pos = t->stack[lv].pos + 1;
    if (pos <= static_cast<int32_t>(n)) {
      NdxStackEntry saved[kNdxMaxStackDepth];
      std::memcpy(saved, t->stack, sizeof(NdxStackEntry) * static_cast<size_t>(leaf + 1));
      t->stack[lv].pos = pos;
      if ((rc = ndx_Push(lv, NdxChild(t, d, static_cast<uint32_t>(pos)))) < 0) return rc;
      rc = DescendEdge(lv + 1, false);
      if (rc != 0) {
        std::memcpy(t->stack, saved, sizeof(NdxStackEntry) * static_cast<size_t>(leaf + 1));
        t->top = leaf;
        return rc < 0 ? rc : xbFail(kXbFileCorrupted);
      }
      return 0;
    }
  }
  return kNdxPastEnd;
}

int32_t ndx_StepBackward() {
  NdxTag* t = xbCurrentTag;
  if (t->top < 0) return ndx_Rightmost();
  uint8_t* d = nullptr;
  uint32_t n = 0;
  int32_t leaf = t->top;
  int32_t rc;
  if (t->stack[leaf].pos > 0) {
    --t->stack[leaf].pos;
    return 0;
  }
  for (int32_t lv = leaf - 1; lv >= 0; --lv) {
    if ((rc = ndx_GetNode(t->stack[lv].page, &d, &n)) < 0) return rc;
    int32_t pos = t->stack[lv].pos - 1;
    if (pos >= 0 && pos <= static_cast<int32_t>(n)) {
      t->stack[lv].pos = pos;
      if ((rc = ndx_Push(lv, NdxChild(t, d, static_cast<uint32_t>(pos)))) < 0) return rc;
      rc = DescendEdge(lv + 1, true);
      if (rc != 0) return rc < 0 ? rc : xbFail(kXbFileCorrupted);
      return 0;
    }
  }
  rc = ndx_Leftmost();
  return rc == 0 ? kNdxBeforeStart : rc;
}

int32_t ndx_Find(const uint8_t* key, uint32_t length, uint32_t recno, int32_t mode) {
  NdxTag* t = xbCurrentTag;
  NoteMove();
  t->top = -1;
  uint8_t* d = nullptr;
  uint32_t n = 0;
  int32_t rc = ndx_GetNode(t->root, &d, &n);
  if (rc < 0) return rc;
  if (n == 0) return kNdxWarnEmpty;
  int32_t level = 0;
  t->stack[0].page = t->root;
  t->stack[0].pos = 0;
  for (;;) {
    if ((rc = ndx_GetNode(t->stack[level].page, &d, &n)) < 0) return rc;
    bool leaf = IsLeaf(t, d, n);
    if (leaf && n == 0) return level == 0 ? kNdxWarnEmpty : xbFail(kXbFileCorrupted);
    bool descended = false;
    for (uint32_t i = static_cast<uint32_t>(t->stack[level].pos); i < n; ++i) {
      int c = ndx_CompareKeys(key, NdxKeyAt(t, d, i), length);
      if (c == 0) {
        if (!leaf) {
          c = mode == kNdxSeekAfter ? 1 : -1;
        } else if (mode == kNdxSeekRecord) {
          if (NdxRecno(t, d, i) == recno) {
            t->stack[level].pos = static_cast<int32_t>(i);
            t->top = level;
            return 0;
          }
          c = 1;
        } else if (mode == kNdxSeekBefore) {
          c = -1;
        } else if (mode == kNdxSeekAfter) {
          c = 1;
        } else {
          t->stack[level].pos = static_cast<int32_t>(i);
          t->top = level;
          return 0;
        }
      }
      if (c < 0) {
        t->stack[level].pos = static_cast<int32_t>(i);
        if (!leaf) {
          if ((rc = ndx_Push(level, NdxChild(t, d, i))) < 0) return rc;
          ++level;
          descended = true;
          break;
        }
        t->top = level;
        return (mode == kNdxSeekAtOrAfter || mode == kNdxSeekAfter) ? 0 : kNdxWarnNotFound;
      }
    }
    if (descended) continue;
    if (!leaf) {
      t->stack[level].pos = static_cast<int32_t>(n);
      if ((rc = ndx_Push(level, NdxChild(t, d, n))) < 0) return rc;
      ++level;
      continue;
    }
    t->stack[level].pos = static_cast<int32_t>(n) - 1;
    t->top = level;
    rc = ndx_StepForward();
    if (rc != 0) return rc;  // kNdxPastEnd: positioned on the last entry
    level = t->top;
  }
}

int32_t ndx_CurrentEntry(uint8_t* key, uint32_t* recno) {
  NdxTag* t = xbCurrentTag;
  if (t->top < 0) return kNdxWarnNoPosition;
  uint8_t* d = nullptr;
  uint32_t n = 0;
  int32_t rc = ndx_GetNode(t->stack[t->top].page, &d, &n);
  if (rc < 0) return rc;
  if (n == 0) return kNdxWarnEmpty;
  int32_t pos = t->stack[t->top].pos;
  if (pos < 0 || pos >= static_cast<int32_t>(n)) return xbFail(kXbFileCorrupted);
  std::memcpy(key, NdxKeyAt(t, d, static_cast<uint32_t>(pos)), t->key_length);
  *recno = NdxRecno(t, d, static_cast<uint32_t>(pos));
  return 0;
}

int32_t ndx_ReturnEntry(void* key, uint32_t* recno) {
  NdxTag* t = xbCurrentTag;
  uint8_t buf[kNdxMaxKeyLength + 1];
  uint32_t r = 0;
  int32_t rc = ndx_CurrentEntry(buf, &r);
  if (rc != 0) return rc;
  std::memcpy(t->key, buf, t->key_length);
  t->key[t->key_length] = 0;
  if (key) {
    std::memcpy(key, buf, t->key_length);
    if (t->key_type == kNdxKeyChar) static_cast<char*>(key)[t->key_length] = 0;
  }
  if (recno) *recno = r;
  t->returned_levels = static_cast<uint32_t>(t->top) + 1;
  std::memcpy(t->returned_path, t->stack, sizeof(NdxStackEntry) * t->returned_levels);
  t->returned_recno = r;
  if (xbCurrentIndex->flags & kNdxFlagShared) {
    std::memcpy(t->saved_key, buf, t->key_length);
    t->saved_recno = r;
    t->saved_page = t->stack[t->top].page;
    t->has_saved = 1;
  }
  return 0;
}

namespace {

// Copies the position's stack aside and back: a look that goes nowhere leaves it as it was.
struct SavedPosition {
  NdxStackEntry stack[kNdxMaxStackDepth];
  int32_t top = -1;
  void Take() {
    const NdxTag* t = xbCurrentTag;
    top = t->top;
    if (top >= 0)
      std::memcpy(stack, t->stack, sizeof(NdxStackEntry) * static_cast<size_t>(top + 1));
  }
  void Give() const {
    NdxTag* t = xbCurrentTag;
    t->top = top;
    if (top >= 0)
      std::memcpy(t->stack, stack, sizeof(NdxStackEntry) * static_cast<size_t>(top + 1));
  }
};

// Whether (key, recno), the entry last returned, still stands in the leaf page it was returned
// from. A page taken out of the tree is freed (its count marks it), so an entry found there is
// one of the tree's.
bool StillInItsLeaf(const uint8_t* key, uint32_t recno) {
  NdxTag* t = xbCurrentTag;
  if (!t->has_saved || t->saved_page == 0 || t->saved_recno != recno ||
      std::memcmp(t->saved_key, key, t->key_length) != 0)
    return false;
  const int32_t error = xbLastError;
  uint8_t* d = nullptr;
  uint32_t n = 0;
  bool there = false;
  if (t->saved_page < xbCurrentIndex->page_count && ndx_GetNode(t->saved_page, &d, &n) == 0 &&
      NdxChild(t, d, n) == 0) {
    for (uint32_t i = 0; i < n && !there; ++i)
      there = NdxRecno(t, d, i) == recno && std::memcmp(NdxKeyAt(t, d, i), key, t->key_length) == 0;
  }
  xbLastError = error;
  return there;
}

// Whether (key, recno) is the entry last returned and the path it was returned by, read now,
// still leads to it: each page on it an interior page whose child there is the next page, down to
// the leaf that holds the entry at the same place. In a sound tree one path leads to each entry,
// so a search that finds the entry by another path, or does not find it, has met a damaged tree:
// a page reached twice, or an entry written twice. Among equal keys the order check sees neither,
// and a walk that stepped from the first of two places to the second would come back for ever.
bool StillOnItsPath(const uint8_t* key, uint32_t recno) {
  NdxTag* t = xbCurrentTag;
  const uint32_t levels = t->returned_levels;
  if (levels == 0 || t->returned_recno != recno || std::memcmp(t->key, key, t->key_length) != 0 ||
      t->returned_path[0].page != t->root)
    return false;
  const int32_t error = xbLastError;
  bool holds = true;
  for (uint32_t lv = 0; holds && lv < levels; ++lv) {
    const NdxStackEntry& at = t->returned_path[lv];
    uint8_t* d = nullptr;
    uint32_t n = 0;
    if (at.page >= xbCurrentIndex->page_count || ndx_GetNode(at.page, &d, &n) != 0 || at.pos < 0) {
      holds = false;
    } else if (lv + 1 < levels) {
      holds = !IsLeaf(t, d, n) && static_cast<uint32_t>(at.pos) <= n &&
              NdxChild(t, d, static_cast<uint32_t>(at.pos)) == t->returned_path[lv + 1].page;
    } else {
      const uint32_t i = static_cast<uint32_t>(at.pos);
      holds = IsLeaf(t, d, n) && i < n && NdxRecno(t, d, i) == recno &&
              std::memcmp(NdxKeyAt(t, d, i), key, t->key_length) == 0;
    }
  }
  xbLastError = error;
  return holds;
}

// Whether the position is where the entry last returned was returned from.
bool OnTheReturnedPath() {
  const NdxTag* t = xbCurrentTag;
  if (t->top < 0 || static_cast<uint32_t>(t->top) + 1 != t->returned_levels) return false;
  for (uint32_t lv = 0; lv < t->returned_levels; ++lv)
    if (t->stack[lv].page != t->returned_path[lv].page ||
        t->stack[lv].pos != t->returned_path[lv].pos)
      return false;
  return true;
}

}  // namespace

int32_t ndx_FindPlace(const uint8_t* key, uint32_t recno, bool inclusive) {
  NdxTag* t = xbCurrentTag;
  // After every entry of the key first, then back over those of higher record numbers: an
  // appended record, the common case, takes one look back.
  int32_t r = ndx_Find(key, t->key_length, 0, kNdxSeekAfter);
  if (r < 0 || r == kNdxWarnEmpty) return r;
  bool after = r == kNdxPastEnd;  // the place lies after the entry positioned on
  {
    // The entry before the place in the same leaf, as it mostly is: looked at where it lies.
    const NdxStackEntry& at = t->stack[t->top];
    uint8_t* d = nullptr;
    uint32_t n = 0;
    const int32_t before = after ? at.pos : at.pos - 1;
    if (before >= 0 && ndx_GetNode(at.page, &d, &n) == 0 && static_cast<uint32_t>(before) < n) {
      const uint32_t i = static_cast<uint32_t>(before);
      const uint32_t rn = NdxRecno(t, d, i);
      if (ndx_CompareKeys(NdxKeyAt(t, d, i), key, t->key_length) != 0 || rn < recno ||
          (rn == recno && !inclusive))
        return r;
    }
  }
  SavedPosition place;
  for (;;) {
    place.Take();
    if (!after) {
      int32_t b = ndx_StepBackward();
      if (b < 0) return b;
      if (b == kNdxBeforeStart) {
        place.Give();
        return 0;
      }
    }
    uint8_t k[kNdxMaxKeyLength + 8];
    uint32_t rn = 0;
    int32_t rc = ndx_CurrentEntry(k, &rn);
    if (rc < 0) return rc;
    const bool behind = rc == 0 && ndx_CompareKeys(k, key, t->key_length) == 0 &&
                        (rn > recno || (inclusive && rn == recno));
    if (!behind) {
      if (after) return kNdxPastEnd;
      place.Give();
      return 0;
    }
    after = false;
  }
}

int32_t ndx_CheckStep(const NdxStep& from, bool forward) {
  NdxTag* t = xbCurrentTag;
  uint8_t k[kNdxMaxKeyLength + 8];
  uint32_t rn = 0;
  int32_t rc = ndx_CurrentEntry(k, &rn);
  if (rc != 0) return rc < 0 ? rc : xbFail(kXbFileCorrupted);
  // The engine knows the order: a step that goes back, or stays, is a damaged tree; so is one
  // that comes back to the leaf it left, whose entries it has passed.
  int c = ndx_CompareKeys(k, from.key, t->key_length);
  if ((forward ? c < 0 : c > 0) || (c == 0 && rn == from.recno)) return xbFail(kXbFileCorrupted);
  const NdxStackEntry& at = t->stack[t->top];
  if (from.page != 0 && at.page == from.page && (forward ? at.pos <= from.pos : at.pos >= from.pos))
    return xbFail(kXbFileCorrupted);
  return 0;
}

int32_t ndx_TakeStep(NdxStep* from) {
  NdxTag* t = xbCurrentTag;
  from->page = 0;
  int32_t rc = ndx_CurrentEntry(from->key, &from->recno);
  if (rc != 0) return rc;
  from->page = t->stack[t->top].page;
  from->pos = t->stack[t->top].pos;
  return 0;
}

int32_t ndx_StepChecked(bool forward, bool checked) {
  NdxTag* t = xbCurrentTag;
  NdxStackEntry& at = t->stack[t->top];
  uint8_t* d = nullptr;
  uint32_t n = 0;
  int32_t rc = ndx_GetNode(at.page, &d, &n);
  if (rc < 0) return rc;
  const int32_t to = forward ? at.pos + 1 : at.pos - 1;
  if (at.pos >= 0 && to >= 0 && static_cast<uint32_t>(at.pos) < n &&
      static_cast<uint32_t>(to) < n) {
    // Within the leaf the two entries are compared where they lie.
    if (checked) {
      const uint32_t i = static_cast<uint32_t>(at.pos), j = static_cast<uint32_t>(to);
      int c = ndx_CompareKeys(NdxKeyAt(t, d, j), NdxKeyAt(t, d, i), t->key_length);
      if ((forward ? c < 0 : c > 0) || (c == 0 && NdxRecno(t, d, j) == NdxRecno(t, d, i)))
        return xbFail(kXbFileCorrupted);
    }
    at.pos = to;
    return 0;
  }
  NdxStep from;
  if (checked && (rc = ndx_TakeStep(&from)) != 0) return rc;
  rc = forward ? ndx_StepForward() : ndx_StepBackward();
  if (rc != 0 || !checked) return rc;
  return ndx_CheckStep(from, forward);
}

int32_t ndx_StepFrom(const uint8_t* key, uint32_t recno, bool forward, bool checked, bool* gone) {
  NdxTag* t = xbCurrentTag;
  *gone = false;
  NdxStep from;
  std::memcpy(from.key, key, t->key_length);
  from.recno = recno;
  int32_t r = ndx_Find(key, t->key_length, recno, kNdxSeekRecord);
  if (r < 0 || r == kNdxWarnEmpty) return r;
  if (r == 0) {
    if (checked && !OnTheReturnedPath() && StillOnItsPath(key, recno))
      return xbFail(kXbFileCorrupted);
    from.page = t->stack[t->top].page;
    from.pos = t->stack[t->top].pos;
    r = forward ? ndx_StepForward() : ndx_StepBackward();
  } else {
    // Gone: the walk goes on from where the entry stood, among the entries of its key by record
    // number, not from the first or last of them. Unless it is still in the leaf it was last
    // returned from, or on the path it was returned by, where no search leads: then the tree is
    // damaged.
    if (checked && (StillInItsLeaf(key, recno) || StillOnItsPath(key, recno)))
      return xbFail(kXbFileCorrupted);
    *gone = true;
    if (forward) {
      r = ndx_FindPlace(key, recno, false);
    } else {
      r = ndx_FindPlace(key, recno, true);
      if (r == 0) {
        r = ndx_StepBackward();
      } else if (r == kNdxPastEnd) {
        r = 0;  // the last entry lies before the place
      }
    }
  }
  if (r != 0 || !checked) return r;
  return ndx_CheckStep(from, forward);
}
