// The engine's control block of an open data file (.DBF).
//
// One DbfControl per open data file, owned by its handle-table slot. It holds the file's 32-byte
// header copy (the authority for the record count while the file is exclusive), the field
// descriptors as parsed at open, the one record buffer through which every record is read and
// built, the record window of a buffered file and the file's lock state. Engine code outside the
// data-file operations (field access, memo pack, index build) reads and writes these members
// directly. The block is the engine's own: the layers above read what they need through the
// functions of dbf.h (the file's layout and offsets are named there too).
//
// Threads: as the engine's operations, one thread at a time.
#ifndef XB_ENGINE_DBF_CONTROL_H_
#define XB_ENGINE_DBF_CONTROL_H_

#include <cstdint>

#include "engine/dbf.h"
#include "engine/xb_coding.h"
#include "engine/xb_file.h"

// DbfControl.flags.
constexpr uint32_t kDbfFlagReadOnly = 0x01;      // opened for reading only
constexpr uint32_t kDbfFlagUnbuffered = 0x02;    // no record window; every change written at once
constexpr uint32_t kDbfFlagShared = 0x04;        // opened with read+write sharing
constexpr uint32_t kDbfFlagLockOnDemand = 0x08;  // updates take the lock they need themselves
constexpr uint32_t kDbfFlagCountStale = 0x20;    // re-read the record count before trusting it
constexpr uint32_t kDbfFlagCountBeyond = 0x40;   // the count claims records past the file's end
constexpr uint32_t kDbfFlagReadCache = 0x80;  // opened without sharing: reads go through the cache

// DbfControl.lock_state: the kDbfLock* bits of engine/dbf.h.

// DbfControl.header_dirty.
constexpr uint8_t kDbfDirtyFlagChanged = 0x01;  // a deletion flag changed
constexpr uint8_t kDbfDirtyAppended = 0x20;     // records appended: write an end marker
constexpr uint8_t kDbfDirtyRecord = 0x40;       // a record changed

// What one slot of the read cache holds.
struct DbfCacheSlot {
  uint32_t chunk;   // chunk number + 1; 0 when the slot is empty
  uint32_t loaded;  // records of the chunk held (the file's last chunk may hold fewer)
};

struct DbfControl {
  uint32_t flags;   // kDbfFlag*
  PlatHandle file;  // OS handle, kPlatInvalidHandle when not open
  uint16_t commit;  // passed to every write: 1 write-through, kXbCommitLater at the end, else 0
  char* name;       // file name as given to open, in full (owned, NUL-terminated)

  // Locks held on this file.
  uint8_t lock_state;   // kDbfLock*
  uint16_t locks_held;  // record locks plus the header lock, or 1 for the file lock

  uint32_t current;  // current record number, 0 before the first read

  // Record window of a buffered file (an unbuffered file has capacity 1 and no memory).
  uint32_t win_first;     // record number in slot 0; 0 when the window is empty
  uint8_t* win_mem;       // win_size bytes
  uint32_t* win_offsets;  // slot i starts at win_offsets[i] = i * record length
  uint32_t win_size;      // bytes: capacity * record length
  uint32_t win_capacity;  // records the window can hold
  uint32_t win_loaded;    // records currently in the window
  uint8_t win_dirty;      // non-zero when the window holds unwritten changes
  uint8_t unsynced;       // the window wrote since the file was last committed
  // The slots changed since the window was last written: [win_dirty_lo, win_dirty_hi). Empty
  // while win_dirty is set means every slot loaded.
  uint32_t win_dirty_lo;
  uint32_t win_dirty_hi;

  uint8_t* record;  // the record buffer: record_length bytes (one more, used by appends)

  uint8_t header[32];  // header bytes 0..31, kept current in memory
  // What the file holds of them, for a file no other process writes (kDbfFlagReadCache): a
  // header write that would write the same bytes is left out.
  uint8_t header_disk[32];
  uint8_t header_disk_known;
  DbfField* fields;  // field_count entries, in record order
  uint16_t field_count;

  uint8_t header_dirty;  // kDbfDirty*
  uint8_t selector;      // kDbfSelector*
  uint8_t has_memo;      // 1 when a field is of type M

  // Cached from the header copy at open; neither changes while the file is open.
  uint32_t header_length;
  uint32_t record_length;

  // The record just past the last window load (0 before the first): a read of it, or of record
  // 1, goes on in file order and loads the window; any other read of a record outside the window
  // is served by the read cache and leaves the window where it is.
  uint32_t win_next;

  // The read cache of a file no other process can open for writing (kDbfFlagReadCache): copies of
  // whole chunks of chunk_records records (about 1 KiB), chunk c (records c * chunk_records + 1 on)
  // in slot c mod cache_slots. A copy is never newer than the record it copies: every write of a
  // record puts it in its copy too, and a chunk read from the file takes the window's records over
  // the file's. It starts empty and doubles, up to cache_limit slots, while reads keep missing it.
  uint8_t* cache_mem;        // cache_slots chunks
  DbfCacheSlot* cache_slot;  // cache_slots entries
  uint32_t cache_slots;      // 0 before the first read, else a power of two
  uint32_t cache_limit;   // slots it may grow to (beside the file's size): those it had when memory
                          // ran out
  uint32_t cache_misses;  // since it last grew
  uint32_t cache_next;    // the chunk just past the last load, + 1 (0 before the first)
  uint32_t chunk_records;  // records of a chunk; 0 until the first read through the cache
};

// Field lookup on an open file (no selection): the 0-based number of the field with this name
// (compared without regard to case), or -1.
int32_t xbDbfFieldNumber(const DbfControl* d, const char* name);

// Little-endian access to the header copy.
inline uint32_t xbDbfHeaderCount(const DbfControl* d) {
  return xbGetLe32(d->header + kDbfOffRecordCount);
}
inline void xbDbfSetHeaderCount(DbfControl* d, uint32_t n) {
  xbPutLe32(d->header + kDbfOffRecordCount, n);
}

// Shared by the data-file operations and by engine code that works on a DbfControl directly (memo
// pack, index build). They act on the block given, select nothing and return xbLastError.
int32_t xbDbfWriteBack(DbfControl* d);  // window, header and end marker of a buffered file
int32_t xbDbfLoadWindow(DbfControl* d, uint32_t record);  // record must lie within the count
// Records a file of this size holds after the header, a last one cut short among them.
uint32_t xbDbfRecordsHeld(const DbfControl* d, uint32_t size);
uint32_t xbDbfRecordsWhole(const DbfControl* d, uint32_t size);  // the same, without a cut one
int32_t xbDbfReadRecord(DbfControl* d, uint32_t record, uint8_t* buffer);  // 201 when not active
int32_t xbDbfWriteCurrent(DbfControl* d);  // the record buffer over the current record
// Header bytes 0 .. length - 1 of the header copy to the file, unless it holds them already.
int32_t xbDbfWriteHeader(DbfControl* d, uint32_t length);
int32_t xbDbfRereadCount(DbfControl* d);                  // header bytes 4..7 from the file
void xbDbfStampDate(DbfControl* d, bool two_digit_year);  // today into header bytes 1..3
// The offset of a record; -204 when it lies beyond what 32-bit offsets reach.
int32_t xbDbfRecordRegion(const DbfControl* d, uint32_t record, uint32_t* offset);
int32_t xbDbfTakeRecordLock(DbfControl* d, uint32_t record);  // no release of other locks
int32_t xbDbfReleaseRecordLock(DbfControl* d, uint32_t record);
int32_t xbDbfReleaseAll(DbfControl* d);
void xbDbfFreeMembers(DbfControl* d);  // name, fields, record buffer, window; handle untouched
// A new, empty window of this many records; 0 chooses the size open gives.
int32_t xbDbfSetupWindow(DbfControl* d, uint32_t capacity);
// The window's changed records, the header and the end marker, without a commit: what a window
// move writes. xbDbfWriteBack is this and the commit.
int32_t xbDbfWriteWindow(DbfControl* d);
// Slot `slot` of the window now holds a change.
inline void xbDbfWindowChanged(DbfControl* d, uint32_t slot) {
  if (!d->win_dirty || d->win_dirty_hi <= d->win_dirty_lo) {
    d->win_dirty_lo = slot;
    d->win_dirty_hi = slot + 1;
  } else {
    if (slot < d->win_dirty_lo) d->win_dirty_lo = slot;
    if (slot >= d->win_dirty_hi) d->win_dirty_hi = slot + 1;
  }
  d->win_dirty = 1;
}

// The read cache (dbf_cache.cc). Read: record r, 1 <= r <= the count, into buffer through the
// cache; 0 or a read failure (no warning for an inactive record). Written: the record as now
// written (to the file or the window) replaces its copy. Drop: the file under the handle was
// replaced, every copy goes. Free: its memory goes with the file.
int32_t xbDbfCacheRead(DbfControl* d, uint32_t r, uint8_t* buffer);
void xbDbfCacheWritten(DbfControl* d, uint32_t r, const uint8_t* record);
void xbDbfCacheDrop(DbfControl* d);
void xbDbfCacheFree(DbfControl* d);
// The copy of record r when the cache holds it, else null.
inline const uint8_t* xbDbfCacheHit(const DbfControl* d, uint32_t r) {
  if (d->cache_slots == 0 || r < 1) return nullptr;
  const uint32_t at = r - 1;
  const uint32_t chunk = at / d->chunk_records;
  const uint32_t s = chunk & (d->cache_slots - 1);
  const DbfCacheSlot& slot = d->cache_slot[s];
  const uint32_t in = at - chunk * d->chunk_records;
  if (slot.chunk != chunk + 1 || in >= slot.loaded) return nullptr;
  return d->cache_mem + (static_cast<size_t>(s) * d->chunk_records + in) * d->record_length;
}

#endif  // XB_ENGINE_DBF_CONTROL_H_
