// A full consistency check of an index: every reachable page within the file and reached once,
// key counts within the page maximum, keys in order within and across leaves, every separator
// equal to the last key of its left subtree. Leaves need not share one depth: a deletion that
// empties an interior page hangs its one child on the parent.
#include <cstring>
#include <vector>

#include "engine/ndx/ndx_internal.h"

namespace {

struct Walk {
  std::vector<uint8_t> seen;  // one byte per page of the file
  std::vector<uint8_t> last;  // the last leaf key met so far
  bool have_last = false;
  uint32_t keys = 0;
  uint32_t pages = 0;
};

// Checks the subtree of page at depth; *last_key receives the subtree's last key.
int32_t CheckPage(Walk* w, uint32_t page, int32_t depth, uint8_t* last_key) {
  NdxTag* t = xbCurrentTag;
  if (depth >= t->max_depth) return NdxFail(kXbFileCorrupted);
  if (page < 1 || page >= xbCurrentIndex->page_count) return NdxFail(kXbFileCorrupted);
  if (w->seen[page]) return NdxFail(kXbFileCorrupted);
  w->seen[page] = 1;
  ++w->pages;
  uint8_t* d = nullptr;
  uint32_t n = 0;
  int32_t rc = ndx_GetNode(page, &d, &n);
  if (rc < 0) return rc;
  // The page may leave the cache while children are checked: work on a copy.
  uint8_t copy[kNdxPageSize + 16];
  std::memset(copy, 0, sizeof copy);
  std::memcpy(copy, d, kNdxPageSize);
  bool leaf = NdxChild(t, copy, n) == 0;
  if (leaf) {
    if (n == 0 && depth > 0) return NdxFail(kXbFileCorrupted);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* k = NdxKeyAt(t, copy, i);
      if (w->have_last && ndx_CompareKeys(w->last.data(), k, t->key_length) > 0) return NdxFail(kXbFileCorrupted);
      std::memcpy(w->last.data(), k, t->key_length);
      w->have_last = true;
      ++w->keys;
    }
    if (n) std::memcpy(last_key, NdxKeyAt(t, copy, n - 1), t->key_length);
    return 0;
  }
  if (n == 0) return NdxFail(kXbFileCorrupted);
  uint8_t sub_last[kNdxMaxKeyLength];
  for (uint32_t i = 0; i <= n; ++i) {
    if ((rc = CheckPage(w, NdxChild(t, copy, i), depth + 1, sub_last)) < 0) return rc;
    if (i < n && ndx_CompareKeys(sub_last, NdxKeyAt(t, copy, i), t->key_length) != 0)
      return NdxFail(kXbFileCorrupted);
  }
  std::memcpy(last_key, sub_last, t->key_length);
  return 0;
}

}  // namespace

int32_t xbNdxVerify(int32_t handle, uint32_t* keys, uint32_t* pages) {
  int32_t rc = xbSelectIndex(handle);
  if (rc < 0) return rc;
  NdxTag* t = xbCurrentTag;
  t->top = -1;
  // A header older than the file would send the walk to pages that were not yet there.
  if ((rc = ndx_RefreshUnlocked()) < 0) {
    ndx_DropTagPages();
    return rc;
  }
  Walk w;
  w.seen.assign(xbCurrentIndex->page_count, 0);
  w.last.assign(t->key_length, 0);
  uint8_t last[kNdxMaxKeyLength];
  rc = CheckPage(&w, t->root, 0, last);
  ndx_DropTagPages();
  if (rc < 0) return rc;
  if (keys) *keys = w.keys;
  if (pages) *pages = w.pages;
  return 0;
}
