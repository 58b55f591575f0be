// The page rules of an index tree and the checks of changes and builds against them.
#include "engine/ndx/ndx_invariants.h"

#include <cstring>

#include "platform/platform.h"

const char kNdxRuleCount[] = "the key count is above the maximum";
const char kNdxRuleEmptyLeaf[] = "a leaf below the root holds no key";
const char kNdxRuleOrder[] = "the key sorts before the key that precedes it";
const char kNdxRuleUnique[] = "the key of a unique index equals the key that precedes it";
const char kNdxRuleChildOutside[] = "a child pointer lies outside the file";
const char kNdxRuleChildSelf[] = "a child pointer names the page itself";
const char kNdxRuleLeafChild[] = "a leaf entry names a child page";
const char kNdxRuleBelowLeft[] = "a key sorts before the separator on its left";
const char kNdxRuleAboveRight[] = "a key sorts after the separator on its right";
const char kNdxRuleSeparator[] = "the separator differs from the last key of its left subtree";

namespace {

// A page and the slack that the pointer after the last entry of a tight foreign item size needs.
struct PageCopy {
  uint8_t bytes[kNdxPageSize + 16];
};

uint32_t EntryAt(const NdxPageShape& s, uint32_t i) {
  return kNdxPageHeader + i * s.item_size;
}
uint32_t ChildOf(const NdxPageShape& s, const uint8_t* d, uint32_t i) {
  return xbGetLe32(d + EntryAt(s, i) + kNdxEntryChild);
}
const uint8_t* KeyOf(const NdxPageShape& s, const uint8_t* d, uint32_t i) {
  return d + EntryAt(s, i) + kNdxEntryKey;
}

}  // namespace

const char* ndx_PageRuleBroken(const NdxPageShape& s, const uint8_t* data, int32_t* entry) {
  PageCopy p;
  std::memset(p.bytes + kNdxPageSize, 0, sizeof p.bytes - kNdxPageSize);
  std::memcpy(p.bytes, data, kNdxPageSize);
  const uint8_t* d = p.bytes;
  *entry = -1;
  const uint32_t n = NdxCount(d);
  if (n > s.max_keys) return kNdxRuleCount;
  const bool leaf = ChildOf(s, d, n) == 0;
  if (leaf && n == 0 && !s.root) return kNdxRuleEmptyLeaf;
  for (uint32_t i = 0; i <= n; ++i) {
    *entry = static_cast<int32_t>(i);
    uint32_t child = ChildOf(s, d, i);
    if (leaf) {
      if (child != 0) return kNdxRuleLeafChild;
    } else if (child < 1 || child >= s.page_limit) {
      return kNdxRuleChildOutside;
    } else if (child == s.page) {
      return kNdxRuleChildSelf;
    }
    if (i == 0 || i == n) continue;
    int c = s.compare(KeyOf(s, d, i - 1), KeyOf(s, d, i), s.key_length);
    if (c > 0) return kNdxRuleOrder;
    if (c == 0 && leaf && s.unique) return kNdxRuleUnique;
  }
  *entry = -1;
  return nullptr;
}

NdxPageShape ndx_TagShape(uint32_t page) {
  const NdxTag* t = xbCurrentTag;
  return NdxPageShape{t->key_length,
                      t->item_size,
                      t->max_keys,
                      ndx_CompareKeys,
                      t->unique != 0,
                      page,
                      xbCurrentIndex->page_count,
                      page == t->root};
}

#if defined(XB_ASSERTS) && XB_ASSERTS

namespace {

// The bytes of page as the file holds it now: the cache's, else the file's. False when neither
// can be had (the check then has nothing to say about the page).
bool PageNow(uint32_t page, PageCopy* out) {
  std::memset(out->bytes, 0, sizeof out->bytes);
  if (const uint8_t* cached = ndx_CachedPage(page)) {
    std::memcpy(out->bytes, cached, kNdxPageSize);
    return true;
  }
  uint32_t got = 0;
  return plat_ReadAt(xbCurrentIndex->file, page << kNdxPageShift, out->bytes, kNdxPageSize, &got) &&
         got == kNdxPageSize;
}

bool IsFreed(const uint8_t* d) {
  return d[0] == 0xFF;  // ndx_FreePage's mark; no node holds 255 keys
}

// The bounds the separators around pointer pos of parent put on child: entry and rule of the
// first child key outside them, or nullptr.
const char* BoundBroken(const NdxPageShape& s, const uint8_t* parent, int32_t pos,
                        const uint8_t* child, int32_t* entry) {
  const uint32_t pn = NdxCount(parent), cn = NdxCount(child);
  if (pn > s.max_keys || cn > s.max_keys || cn == 0 || pos < 0 || pos > int32_t(pn)) return nullptr;
  const uint32_t p = static_cast<uint32_t>(pos);
  if (p > 0 && s.compare(KeyOf(s, parent, p - 1), KeyOf(s, child, 0), s.key_length) > 0) {
    *entry = 0;
    return kNdxRuleBelowLeft;
  }
  if (p < pn) {
    int cmp = s.compare(KeyOf(s, child, cn - 1), KeyOf(s, parent, p), s.key_length);
    *entry = static_cast<int32_t>(cn) - 1;
    if (cmp > 0) return kNdxRuleAboveRight;
    // A separator is made from the last key of the leaf on its left, and kept so by deletes.
    if (cmp != 0 && ChildOf(s, child, cn) == 0) return kNdxRuleSeparator;
  }
  return nullptr;
}

// The undo's image of page, or nullptr when the change did not keep one.
const uint8_t* KeptImage(uint32_t page) {
  const NdxUndo& u = xbCurrentIndex->undo;
  for (uint32_t k = 0; k < u.count; ++k)
    if (u.pages[k] == page) return u.images + static_cast<size_t>(k) * kNdxPageSize;
  return nullptr;
}

bool Appended(uint32_t page) {
  return page >= xbCurrentIndex->undo.page_count;
}

// Whether a page the change kept was already broken when the change found it.
bool KeptPageWasBroken() {
  const NdxUndo& u = xbCurrentIndex->undo;
  for (uint32_t k = 0; k < u.count; ++k) {
    const uint8_t* image = u.images + static_cast<size_t>(k) * kNdxPageSize;
    if (IsFreed(image)) continue;
    NdxPageShape s = ndx_TagShape(u.pages[k]);
    s.page_limit = u.page_count;
    s.root = u.pages[k] == u.root;
    int32_t entry = -1;
    if (ndx_PageRuleBroken(s, image, &entry)) return true;
  }
  return false;
}

[[noreturn]] void Broken(const char* when, uint32_t page, int32_t entry, const char* rule) {
  xbAssertFailed(__FILE__, __LINE__, "index %s, page %u, entry %d, %s: %s",
                 xbCurrentIndex && xbCurrentIndex->name ? xbCurrentIndex->name : "?", page, entry,
                 when, rule);
}

// A rule broken after a change is the code's fault when the change stood on sound ground.
void Fault(const NdxGround& ground, uint32_t page, int32_t entry, const char* rule) {
  if (ground.sound && !KeptPageWasBroken()) Broken("after a key change", page, entry, rule);
}

// The bounds pointer pos of parent puts on child, as the pages are now. Broken bounds that the two
// pages as the change found them broke already are the file's.
void CheckPair(const NdxGround& ground, uint32_t parent, int32_t pos, uint32_t child) {
  PageCopy p, c;
  if (!PageNow(parent, &p) || !PageNow(child, &c) || IsFreed(p.bytes) || IsFreed(c.bytes)) return;
  const NdxPageShape s = ndx_TagShape(child);
  if (pos < 0 || pos > int32_t(NdxCount(p.bytes)) ||
      ChildOf(s, p.bytes, static_cast<uint32_t>(pos)) != child)
    return;  // the pointer no longer leads there
  int32_t entry = -1;
  const char* rule = BoundBroken(s, p.bytes, pos, c.bytes, &entry);
  if (!rule) return;
  if (!Appended(parent) && !Appended(child)) {
    const uint8_t* parent_was = KeptImage(parent);
    const uint8_t* child_was = KeptImage(child);
    int32_t e = -1;
    if (BoundBroken(s, parent_was ? parent_was : p.bytes, pos, child_was ? child_was : c.bytes, &e))
      return;
  }
  Fault(ground, child, entry, rule);
}

bool Changed(uint32_t page) {
  return KeptImage(page) || Appended(page);
}

// The page rules of a page the change wrote, and the bounds it puts on children it wrote too.
void CheckChangedPage(const NdxGround& ground, uint32_t page) {
  PageCopy now;
  if (!PageNow(page, &now) || IsFreed(now.bytes)) return;
  const NdxPageShape s = ndx_TagShape(page);
  int32_t entry = -1;
  if (const char* rule = ndx_PageRuleBroken(s, now.bytes, &entry))
    return Fault(ground, page, entry, rule);
  const uint32_t n = NdxCount(now.bytes);
  if (ChildOf(s, now.bytes, n) == 0) return;
  for (uint32_t i = 0; i <= n; ++i) {
    const uint32_t child = ChildOf(s, now.bytes, i);
    if (Changed(child)) CheckPair(ground, page, static_cast<int32_t>(i), child);
  }
}

}  // namespace

NdxGround ndx_CheckGround() {
  const NdxTag* t = xbCurrentTag;
  NdxGround g;
  g.top = t->top;
  for (int32_t level = 0; level <= t->top; ++level) g.path[level] = t->stack[level];
  PageCopy parent, child;
  for (int32_t level = 1; level <= t->top && g.sound; ++level) {
    int32_t entry = -1;
    if (!PageNow(t->stack[level - 1].page, &parent) || !PageNow(t->stack[level].page, &child) ||
        BoundBroken(ndx_TagShape(t->stack[level].page), parent.bytes, t->stack[level - 1].pos,
                    child.bytes, &entry))
      g.sound = false;
  }
  return g;
}

void ndx_CheckChange(const NdxGround& ground) {
  const int32_t saved_error = xbLastError;
  const NdxControl* c = xbCurrentIndex;
  const NdxTag* t = xbCurrentTag;
  const NdxUndo& u = c->undo;
  XB_ASSERT(u.active);
  for (uint32_t k = 0; k < u.count; ++k) CheckChangedPage(ground, u.pages[k]);
  for (uint32_t page = u.page_count; page < c->page_count; ++page) CheckChangedPage(ground, page);
  // The path the change found, where its pointers still lead, and the path it leaves, where it
  // runs through a page the change wrote.
  for (int32_t level = 1; level <= ground.top; ++level)
    CheckPair(ground, ground.path[level - 1].page, ground.path[level - 1].pos,
              ground.path[level].page);
  for (int32_t level = 1; level <= t->top; ++level) {
    const NdxStackEntry& up = t->stack[level - 1];
    if (Changed(up.page) || Changed(t->stack[level].page))
      CheckPair(ground, up.page, up.pos, t->stack[level].page);
  }
  xbLastError = saved_error;
}

void ndx_CheckBuiltPage(const uint8_t* data, uint32_t page, const std::vector<uint8_t>& separators,
                        uint32_t key_length, uint32_t item_size, uint32_t max_keys) {
  // Children are the pages written before this one; no page is the root until the build ends.
  const NdxPageShape s{key_length, item_size, max_keys, ndx_CompareKeys, false, page, page, false};
  int32_t entry = -1;
  if (const char* rule = ndx_PageRuleBroken(s, data, &entry))
    Broken("in a build", page, entry, rule);
  // The level below was written page after page, just before this level.
  const uint32_t n = NdxCount(data);
  for (uint32_t i = 1; ChildOf(s, data, 0) != 0 && i <= n; ++i)
    if (ChildOf(s, data, i) != ChildOf(s, data, i - 1) + 1)
      Broken("in a build", page, static_cast<int32_t>(i),
             "the children are not the pages of the level below in order");
  const size_t item = key_length + 8;
  if (separators.size() < item || n == 0) return;
  const uint8_t* before = separators.data() + separators.size() - item;
  if (s.compare(before, KeyOf(s, data, 0), key_length) > 0)
    Broken("in a build", page, 0, "the first key sorts before the last key of the page before it");
}

#endif  // XB_ASSERTS
