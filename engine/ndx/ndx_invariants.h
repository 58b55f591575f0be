// The page rules of an index tree, and their checks after every change in builds with XB_ASSERTS.
//
// A node page keeps these rules, measured against an NdxPageShape:
//  - its key count is at most the page's maximum, and a leaf below the root holds a key;
//  - its keys ascend by the index's own comparison (a unique index's leaf keys strictly);
//  - an interior page's n + 1 child pointers name pages inside the file other than itself, and a
//    leaf's entries name no child.
// Along the path from the root to an entry, each page's keys lie within the separators around the
// pointer that leads to it: none before the separator on its left, none after the one on its
// right, and a leaf's last key is the separator on its right.
//
// A key change (an insert with its splits and new root, a delete with the pages it frees and the
// separators it rewrites; there is no merging or borrowing) is checked when it is complete: every
// page it wrote keeps the page rules, and the path to the entry it leaves the position on keeps
// the bounds where it runs through a page it wrote. The tree a change starts from may be damaged
// already, which is the file's fault and not the code's: a broken rule is a fault only when the
// pages as the change found them (the undo's images, and the bounds of the path it found before
// altering anything) were sound; otherwise the check stands down and the change goes on as it
// would in the optimized build. An index build checks each page as it finishes it: the page rules,
// and its first key against the last key of the page before it on the same level.
//
// A fault aborts with the index, the page, the entry and the rule (xbAssertFailed). The checks
// read pages from the cache without moving them, or from the file, and leave the engine's state
// (cache order, last error, fault hooks) as they found it. Without XB_ASSERTS the change and build
// checks are empty inline functions; the page rules themselves are always there.
#ifndef XB_ENGINE_NDX_NDX_INVARIANTS_H_
#define XB_ENGINE_NDX_NDX_INVARIANTS_H_

#include <cstdint>
#include <vector>

#include "engine/ndx/ndx_internal.h"
#include "engine/xb_assert.h"

// What the page rules of one page are measured against.
struct NdxPageShape {
  uint32_t key_length;
  uint32_t item_size;
  uint32_t max_keys;
  // The index's own comparison of two keys of key_length bytes (ndx_CompareKeys for an open
  // index: its key type and collation).
  int (*compare)(const uint8_t* a, const uint8_t* b, uint32_t key_length);
  bool unique;          // leaf keys strictly ascending
  uint32_t page;        // the page's own number
  uint32_t page_limit;  // child pointers name pages 1 .. page_limit - 1
  bool root;            // a leaf root may hold no key
};

// The rules, as the tree check (xbNdxVerify) also names them.
extern const char kNdxRuleCount[];         // the key count is above the maximum
extern const char kNdxRuleEmptyLeaf[];     // a leaf below the root holds no key
extern const char kNdxRuleOrder[];         // a key sorts before the one that precedes it
extern const char kNdxRuleUnique[];        // a unique index holds a key twice
extern const char kNdxRuleChildOutside[];  // a child pointer lies outside the file
extern const char kNdxRuleChildSelf[];     // a page names itself as a child
extern const char kNdxRuleLeafChild[];     // a leaf entry names a child
extern const char kNdxRuleBelowLeft[];     // a key sorts before the separator on its left
extern const char kNdxRuleAboveRight[];    // a key sorts after the separator on its right
extern const char kNdxRuleSeparator[];  // a separator is not the last key of the leaf on its left

// The first rule the node page breaks, or nullptr. *entry is the entry that breaks it, -1 for the
// page as a whole. data needs no slack beyond the page's 512 bytes.
const char* ndx_PageRuleBroken(const NdxPageShape& shape, const uint8_t* data, int32_t* entry);
// The shape of page of the current tag, as the file is now.
NdxPageShape ndx_TagShape(uint32_t page);

// The page's bytes in the cache of the current index, or nullptr; the cache order stays as it is.
const uint8_t* ndx_CachedPage(uint32_t page);

#if defined(XB_ASSERTS) && XB_ASSERTS
// The path a key change found, before it altered a page, and whether it kept its bounds then.
struct NdxGround {
  bool sound = true;
  int32_t top = -1;
  NdxStackEntry path[kNdxMaxStackDepth];
};
// Requires: the position is the path the change found; no page is altered yet.
NdxGround ndx_CheckGround();
// Requires: the change is complete and its undo still holds what it kept; the position is where
// the change leaves it (or none).
void ndx_CheckChange(const NdxGround& ground);
// A page of a build as it is finished: page is its number (the pages before it are written), and
// separators the separator items of its level so far (key first, key_length + 8 bytes each).
// Requires: the index being built is the current one, comparing keys as the sort did.
void ndx_CheckBuiltPage(const uint8_t* data, uint32_t page, const std::vector<uint8_t>& separators,
                        uint32_t key_length, uint32_t item_size, uint32_t max_keys);
#else
struct NdxGround {};
inline NdxGround ndx_CheckGround() {
  return {};
}
inline void ndx_CheckChange(const NdxGround&) {}
inline void ndx_CheckBuiltPage(const uint8_t*, uint32_t, const std::vector<uint8_t>&, uint32_t,
                               uint32_t, uint32_t) {}
#endif

// The build's call: g is its page geometry (key_length, item_size, max_keys).
template <class Geometry>
inline void ndx_CheckBuiltPage(const uint8_t* data, uint32_t page,
                               const std::vector<uint8_t>& separators, const Geometry& g) {
  ndx_CheckBuiltPage(data, page, separators, g.key_length, g.item_size, g.max_keys);
}

#endif  // XB_ENGINE_NDX_NDX_INVARIANTS_H_
