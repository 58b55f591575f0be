// A full consistency check of an index: every reachable page within the file and reached once,
// key counts within the page maximum, keys in order within and across leaves, every separator
// equal to the last key of its left subtree. Leaves need not share one depth: a deletion that
// empties an interior page hangs its one child on the parent, or leaves the page with no keys
// and that one child. A damaged tree is reported with the page and the rule it breaks.
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/ndx/ndx_internal.h"
#include "engine/ndx/ndx_invariants.h"

namespace {

struct Walk {
  std::vector<uint8_t> seen;  // one byte per page of the file
  std::vector<uint8_t> last;  // the last leaf key met so far
  bool have_last = false;
  uint32_t keys = 0;
  uint32_t pages = 0;
  NdxTreeDamage damage{};  // the first rule found broken
  xbNdxEntryVisit visit = nullptr;
  void* context = nullptr;
};

// Notes that page (entry, or -1) breaks rule; returns -206.
int32_t Damaged(Walk* w, uint32_t page, int32_t entry, const char* rule) {
  w->damage.page = page;
  w->damage.entry = entry;
  std::snprintf(w->damage.rule, sizeof w->damage.rule, "%s", rule);
  return xbFail(kXbFileCorrupted);
}

// Checks the subtree of page at depth, reached from entry `from` of page `parent` (0 for the
// root); *last_key receives the subtree's last key.
int32_t CheckPage(Walk* w, uint32_t parent, int32_t from, uint32_t page, int32_t depth,
                  uint8_t* last_key) {
  NdxTag* t = xbCurrentTag;
  if (depth >= t->max_depth) return Damaged(w, parent, from, "the tree is deeper than it can be");
  if (page < 1 || page >= xbCurrentIndex->page_count)
    return Damaged(w, parent, from, kNdxRuleChildOutside);
  if (w->seen[page]) return Damaged(w, parent, from, "a child pointer names a page reached before");
  w->seen[page] = 1;
  ++w->pages;
  uint8_t* d = nullptr;
  uint32_t n = 0;
  int32_t rc = ndx_GetNode(page, &d, &n);
  if (rc == kXbFileCorrupted) return Damaged(w, page, -1, kNdxRuleCount);
  if (rc < 0) return rc;
  // The page may leave the cache while children are checked: work on a copy.
  uint8_t copy[kNdxPageSize + 16];
  std::memset(copy, 0, sizeof copy);
  std::memcpy(copy, d, kNdxPageSize);
  bool leaf = NdxChild(t, copy, n) == 0;
  if (leaf) {
    if (n == 0 && depth > 0) return Damaged(w, page, -1, kNdxRuleEmptyLeaf);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* k = NdxKeyAt(t, copy, i);
      if (w->have_last && ndx_CompareKeys(w->last.data(), k, t->key_length) > 0)
        return Damaged(w, page, static_cast<int32_t>(i), kNdxRuleOrder);
      std::memcpy(w->last.data(), k, t->key_length);
      w->have_last = true;
      ++w->keys;
      if (w->visit) w->visit(w->context, k, NdxRecno(t, copy, i));
    }
    if (n) std::memcpy(last_key, NdxKeyAt(t, copy, n - 1), t->key_length);
    return 0;
  }
  // An interior page of n keys has n + 1 children; with no keys its one child is the whole
  // subtree, which is ordered and searchable.
  uint8_t sub_last[kNdxMaxKeyLength];
  for (uint32_t i = 0; i <= n; ++i) {
    rc = CheckPage(w, page, static_cast<int32_t>(i), NdxChild(t, copy, i), depth + 1, sub_last);
    if (rc < 0) return rc;
    if (i < n && ndx_CompareKeys(sub_last, NdxKeyAt(t, copy, i), t->key_length) != 0)
      return Damaged(w, page, static_cast<int32_t>(i), kNdxRuleSeparator);
  }
  std::memcpy(last_key, sub_last, t->key_length);
  return 0;
}

}  // namespace

int32_t xbNdxVerifyEntries(int32_t handle, uint32_t* keys, uint32_t* pages, NdxTreeDamage* damage,
                           xbNdxEntryVisit visit, void* context) {
  if (damage) *damage = NdxTreeDamage{};
  int32_t rc = xbSelectIndex(handle);
  if (rc < 0) return rc;
  NdxTag* t = xbCurrentTag;
  t->top = -1;
  // A header older than the file would send the walk to pages that were not yet there.
  if ((rc = ndx_RefreshUnlocked()) < 0) {
    ndx_DropTagPages();
    return rc;
  }
  // The page count is a header field: it sizes nothing until the file's length confirms it.
  uint32_t size = 0;
  if ((rc = xbFileSize(xbCurrentIndex->file, &size)) < 0) {
    ndx_DropTagPages();
    return xbFail(rc);
  }
  Walk w;
  w.visit = visit;
  w.context = context;
  if (uint64_t(xbCurrentIndex->page_count) * kNdxPageSize > uint64_t(size) + kNdxPageSize - 1) {
    ndx_DropTagPages();
    rc = Damaged(&w, 0, -1, "the page count is beyond the file's length");
    if (damage) *damage = w.damage;
    return rc;
  }
  w.seen.assign(xbCurrentIndex->page_count, 0);
  w.last.assign(t->key_length, 0);
  uint8_t last[kNdxMaxKeyLength];
  rc = CheckPage(&w, 0, -1, t->root, 0, last);
  ndx_DropTagPages();
  if (rc < 0) {
    if (damage) *damage = w.damage;
    return rc;
  }
  if (keys) *keys = w.keys;
  if (pages) *pages = w.pages;
  return 0;
}

int32_t xbNdxVerifyDetail(int32_t handle, uint32_t* keys, uint32_t* pages, NdxTreeDamage* damage) {
  return xbNdxVerifyEntries(handle, keys, pages, damage, nullptr, nullptr);
}

int32_t xbNdxVerify(int32_t handle, uint32_t* keys, uint32_t* pages) {
  return xbNdxVerifyDetail(handle, keys, pages, nullptr);
}
