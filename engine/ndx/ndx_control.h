// The engine's control block of an open index file and its page cache.
//
// An open single-key index is an NdxControl (owned by its slot of kind 5 in the engine handle
// table) with one NdxTag, the key descriptor that carries the search position. The NdxControl owns
// the OS file handle, the file name, the page cache (an array of NdxPageBuffer chained into one
// list in cache order: slots in use first, most recently used first, free slots behind them; a
// hash from page number to slot finds a page without walking that list), the in-memory list of
// freed pages and the lock state of the file's 48-byte lock region. Everything here is plain data;
// the procedures that work on it are declared in ndx.h and ndx_internal.h. The block is the
// engine's own: the layers above learn what they need of an index through the functions of ndx.h
// (xbNdxInfo, xbNdxIsUnique, xbNdxExpression).
//
// Threads: as the engine's operations, one thread at a time.
#ifndef XB_ENGINE_NDX_NDX_CONTROL_H_
#define XB_ENGINE_NDX_NDX_CONTROL_H_

#include <cstdint>

#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"

// Bytes read at open: the header and the first node page.
constexpr uint32_t kNdxHeaderRead = 1024;
constexpr uint32_t kNdxMaxStackDepth = 32;  // hard bound on the page stack, whatever the fan-out

// NdxControl flags.
constexpr uint32_t kNdxFlagReadOnly = 0x01;      // page writes and key changes refused
constexpr uint32_t kNdxFlagShared = 0x04;        // other processes may change the file
constexpr uint32_t kNdxFlagWriteThrough = 0x08;  // every page write goes to disk at once
constexpr uint32_t kNdxFlagFlushEach = 0x10;     // and is followed by a flush
constexpr uint32_t kNdxFlagLockOnDemand = 0x20;  // key changes lock and unlock by themselves
constexpr uint32_t kNdxFlagStale = 0x40;         // another process may have changed the file
// A failed key change could not be undone (the pages it had changed could not all be put back):
// the tree may be broken, and every further key change is refused with -206.
constexpr uint32_t kNdxFlagDamaged = 0x80;
// Write-through with kXbModeCommitAtEnd: the writes are committed at the caller's commit point
// (xbCommitPending) instead of one by one.
constexpr uint32_t kNdxFlagCommitLater = 0x100;

// NdxControl.changing.
constexpr uint8_t kNdxMarkNone = 0;   // the file carries no mark
constexpr uint8_t kNdxMarkOurs = 1;   // set by this handle; cleared when the file is consistent
constexpr uint8_t kNdxMarkFound = 2;  // was there at open: stays until the index is rebuilt

// Lock state.
constexpr uint8_t kNdxUnlocked = 0;  // no lock held
constexpr uint8_t kNdxLocked = 4;    // bytes 0..47 locked by this process

// Page buffer owners and state bits.
constexpr uint8_t kNdxOwnerTag = 0;     // the slot holds a page of the tag
constexpr uint8_t kNdxOwnerFree = 48;   // the slot is free
constexpr uint8_t kNdxBufInUse = 0x20;  // slot holds a page
constexpr uint8_t kNdxBufDirty = 0x02;  // page changed since it was read or written

// Default cache sizes.
constexpr uint32_t kNdxBuffersNormal = 10;       // slots at open
constexpr uint32_t kNdxBuffersWriteThrough = 3;  // slots at open in write-through mode
constexpr uint32_t kNdxBuffersMinimum = 3;       // a split needs two pages and their parent
// An index grows its cache by itself, up to this many slots (32 MiB of pages), when the slots it
// has are all in use (a shared one lets them all go after each operation or at its unlock). Ten
// slots against a tree of tens of thousands of pages make nearly every change read and write a
// page; a count set through xbNdxBufferCount fixes the size instead (one given as a least count, as
// the BUFFERS switch gives it, does not).
constexpr uint32_t kNdxBuffersGrowLimit = 65536;
// A cache of this many slots in use or more keeps its order only roughly (ndx_page.cc, Touch).
constexpr uint32_t kNdxExactOrderSlots = 64;
// Pages whose slots are remembered by page number, to be found without the hash (a power of two;
// 4 KiB of the control block).
constexpr uint32_t kNdxRecentPages = 1024;

// Links of the cache order and of the hash chains are slot indices; this one ends a chain.
constexpr uint32_t kNdxNoSlot = 0xFFFFFFFFu;

// One slot of the page cache.
struct NdxPageBuffer {
  uint32_t page;   // page number held, meaningful while in use
  uint8_t owner;   // kNdxOwnerTag or kNdxOwnerFree
  uint8_t state;   // kNdxBuf* bits
  uint8_t* data;   // kNdxPageSize bytes, allocated with the slot
  uint32_t prev;   // the slot before this one in cache order
  uint32_t next;   // the slot after it
  uint32_t chain;  // the next slot in use in the same hash bucket
  uint32_t stamp;  // the cache's count of moves to the front when this slot last moved there
};

// One level of the search position: the page and the entry (leaf) or child pointer (interior).
struct NdxStackEntry {
  uint32_t page;
  int32_t pos;
};

// The key descriptor of an open index.
struct NdxTag {
  uint32_t header_page;  // always 0
  uint32_t root;         // root page number
  NdxStackEntry* stack;  // max_depth levels
  int32_t top;           // level of the leaf, -1 when there is no position
  uint16_t* offsets;     // offset of entry i in a page, i = 0 .. max_keys
  uint32_t key_length;   // bytes of a key
  uint32_t item_size;    // bytes of an entry
  uint8_t key_type;      // kNdxKeyChar or kNdxKeyNumeric
  uint8_t unique;        // 1 when every key may appear once
  uint8_t modified;      // a page of the tag was marked dirty since the last write-back
  uint8_t has_saved;     // saved_key and saved_recno hold the entry last returned
  uint32_t max_keys;     // entries per page
  uint32_t half;         // max_keys / 2
  uint32_t rest;         // max_keys - half
  int32_t max_depth;     // levels the page stack has room for
  char* key;             // key_length + 1 bytes: the current key
  char* saved_key;       // key_length + 1 bytes: the entry last returned (shared)
  uint32_t saved_recno;
  uint32_t saved_page;  // the leaf page it was returned from
  // Where the entry last returned (key, returned_recno) was reached, in any mode: the page stack
  // of its position, returned_levels levels (0: none). In a sound tree one path leads to an entry.
  NdxStackEntry returned_path[kNdxMaxStackDepth];
  uint32_t returned_levels;
  uint32_t returned_recno;
  char expression[kNdxMaxExpression + 1];  // upper case, blanks removed
  char name[12];                           // "dBASEIII+"
};

// The undo of the key change in progress. The first time the change alters a page, the page's
// bytes as they were are kept here; the header fields the change may alter are kept when it
// begins. A change that fails puts them all back, so that each key added or deleted is all or
// nothing. The room is reserved before the first page is altered.
struct NdxUndo {
  uint8_t* images;    // capacity pages of kNdxPageSize bytes, then capacity page numbers
  uint32_t* pages;    // the page number of each image, inside the same block
  uint32_t capacity;  // images the block has room for
  uint32_t count;     // images kept by the change in progress
  uint8_t active;     // a change is in progress
  uint32_t root;      // the header fields as the change found them
  uint32_t page_count;
  uint32_t first_free;
  uint32_t grown_pages;
};

// An open index file.
struct NdxControl {
  uint32_t flags;              // kNdxFlag* bits
  PlatHandle file;             // OS file handle, kPlatInvalidHandle while none is open
  char* name;                  // file name passed to open
  uint32_t page_count;         // pages in the file, header included
  uint32_t first_node_page;    // 1
  NdxTag* tags[1];             // the only tag; slot 0
  NdxPageBuffer* buffers;      // the page cache; the hash buckets follow the slots in one block
  uint32_t buffers_allocated;  // slots with page data, indices 0 .. allocated - 1
  uint32_t buffers_in_use;     // slots holding a page, at the front of the cache order
  uint32_t buffers_capacity;   // room in the array
  uint32_t buffers_limit;      // slots the cache may grow to by itself; 0 keeps its size
  uint32_t* buckets;           // 1 << bucket_bits slot indices, each the head of a hash chain
  uint32_t bucket_bits;
  uint32_t order_first;              // the most recently used slot (or the first free one)
  uint32_t order_last;               // the last slot in cache order
  uint32_t last_in_use;              // the least recently used slot in use, kNdxNoSlot when none
  uint32_t front_moves;              // moves of a slot to the front of the order, so far
  uint32_t recent[kNdxRecentPages];  // slot last found for page p at p mod kNdxRecentPages
  uint32_t page_size;                // kNdxPageSize
  uint32_t page_shift;               // kNdxPageShift
  uint32_t page_header;              // kNdxPageHeader
  uint32_t first_free;               // first freed page, 0 when none; the list lives in memory only
  uint8_t modified;                  // the header fields need writing back
  uint8_t lock_state;                // kNdxUnlocked or kNdxLocked
  uint8_t changing;                  // kNdxMark*: the changing mark of header byte 22
  // Pages the file's length holds beyond page_count while an index no other process reads
  // grows: the file is extended ahead in steps and cut to page_count at write-back. 0 when the
  // length is page_count's.
  uint32_t grown_pages;
  NdxUndo undo;  // of the key change in progress
  // The tree's moves through this handle: every search from the root (the first step of every key
  // added or deleted, of every seek and of a walk to either end) sets it to a new value drawn from
  // one process-wide series, so that no two moves, of this index or of any other, share a value;
  // a step to the next or previous entry leaves it. 0 until the first move.
  uint32_t moves;
  uint8_t collation;  // kNdxCollate*: how the character keys of this index compare
};

// Current index and tag, process-wide like xbCurrentDbf.
extern NdxControl* xbCurrentIndex;
extern NdxTag* xbCurrentTag;

// Selection: the slot must be of kind 5 (-213), the tag number 0 (-248). The first form selects
// only the file (lock, unlock and close need no tag).
int32_t xbSelectIndex(int32_t handle);
int32_t xbSelectIndexFile(int32_t handle);

#endif  // XB_ENGINE_NDX_NDX_CONTROL_H_
