// The read cache of a data file that no other process can open for writing: whole chunks of
// records, each in the slot its number gives, so that a look-up is a division and a compare. The
// copies are never newer or older than the records: a write puts its record into the copy as it
// writes it, and a chunk read from the file takes the window's records (the newer ones of a
// buffered file) over what the file holds. A shared file has none: another process may change any
// record between two calls.
#include <cstring>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/xb_file.h"

namespace {

// A chunk is what a read away from the last one reads: small, since a file larger than the cache
// read in key order uses few of a chunk's other records before its slot is taken again.
constexpr uint32_t kChunkBytes = 1024;
constexpr uint32_t kFirstSlots = 64;         // 64 KiB to begin with
constexpr uint32_t kRunChunks = 64;          // 64 KiB: what reading on in file order reads
constexpr uint32_t kCacheBytes = 32u << 20;  // at most 32 MiB of copies per file
constexpr uint32_t kNoChunk = 0;
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;  // cache_limit until memory runs out

uint32_t ChunkRecords(uint32_t record_length) {
  uint32_t n = kChunkBytes / record_length;
  return n < 1 ? 1 : n;
}

size_t ChunkBytes(const DbfControl* d) {
  return static_cast<size_t>(d->chunk_records) * d->record_length;
}

// The most slots worth having: as many as the file has chunks (a power of two at or above it),
// within the byte limit.
uint32_t Ceiling(const DbfControl* d) {
  uint64_t by_bytes = kCacheBytes / ChunkBytes(d);
  uint64_t chunks = xbDbfHeaderCount(d) / d->chunk_records + 1;
  uint64_t want = by_bytes < chunks ? by_bytes : chunks;
  uint32_t slots = 1;
  while (slots < want && slots < (1u << 30)) slots <<= 1;
  if (slots > by_bytes) slots >>= 1;
  return slots < 1 ? 1 : slots;
}

// Moves the copies into a table of `slots` slots. Memory that cannot be had leaves the cache as
// it is and stops its growth; nothing fails for it.
void Resize(DbfControl* d, uint32_t slots) {
  const int32_t saved = xbLastError;
  uint8_t* mem = nullptr;
  DbfCacheSlot* table = nullptr;
  if (xbAllocT(&mem, static_cast<size_t>(slots) * ChunkBytes(d)) < 0 ||
      xbAllocT(&table, sizeof(DbfCacheSlot) * slots) < 0) {
    xbFree(mem);
    xbLastError = saved;
    d->cache_limit = d->cache_slots;  // no further growth; no cache at all when it had none
    return;
  }
  for (uint32_t s = 0; s < d->cache_slots; ++s) {
    const DbfCacheSlot& old = d->cache_slot[s];
    if (old.chunk == kNoChunk) continue;
    uint32_t to = (old.chunk - 1) & (slots - 1);
    // Two chunks of a smaller table never meet in a larger one.
    table[to] = old;
    std::memcpy(mem + static_cast<size_t>(to) * ChunkBytes(d),
                d->cache_mem + static_cast<size_t>(s) * ChunkBytes(d),
                static_cast<size_t>(old.loaded) * d->record_length);
  }
  xbFree(d->cache_mem);
  xbFree(d->cache_slot);
  d->cache_mem = mem;
  d->cache_slot = table;
  d->cache_slots = slots;
  d->cache_misses = 0;
}

// The window's records over the copy of a chunk just read: they may not be in the file yet.
void TakeWindow(const DbfControl* d, uint32_t first, uint32_t n, uint8_t* copy) {
  if ((d->flags & kDbfFlagUnbuffered) || d->win_first == 0 || d->win_mem == nullptr) return;
  uint32_t from = first > d->win_first ? first : d->win_first;
  uint64_t end = static_cast<uint64_t>(first) + n;
  uint64_t win_end = static_cast<uint64_t>(d->win_first) + d->win_loaded;
  uint64_t to = end < win_end ? end : win_end;
  if (from >= to) return;
  const uint32_t rl = d->record_length;
  std::memcpy(copy + static_cast<size_t>(from - first) * rl,
              d->win_mem + static_cast<size_t>(from - d->win_first) * rl,
              static_cast<size_t>(to - from) * rl);
}

}  // namespace

int32_t xbDbfCacheRead(DbfControl* d, uint32_t r, uint8_t* buffer) {
  if (const uint8_t* hit = xbDbfCacheHit(d, r)) {
    std::memcpy(buffer, hit, d->record_length);
    return xbLastError;
  }
  if (d->chunk_records == 0) {
    d->chunk_records = ChunkRecords(d->record_length);
    d->cache_limit = kNoLimit;
    uint32_t ceiling = Ceiling(d);
    Resize(d, ceiling < kFirstSlots ? ceiling : kFirstSlots);
  } else if (d->cache_slots != 0 && ++d->cache_misses >= d->cache_slots &&
             d->cache_slots < d->cache_limit && d->cache_slots < Ceiling(d)) {
    // Reads keep missing a cache they have gone round once: it is smaller than what is read.
    Resize(d, d->cache_slots * 2);
  }
  uint32_t offset = 0;
  if (xbDbfRecordRegion(d, r, &offset) < 0) return xbLastError;
  if (d->cache_slots == 0) return xbFileReadAt(d->file, offset, buffer, d->record_length);

  const uint32_t rl = d->record_length;
  const uint32_t per = d->chunk_records;
  const uint32_t chunk = (r - 1) / per;
  const uint32_t first = chunk * per + 1;
  const uint32_t count = xbDbfHeaderCount(d);
  const uint32_t s = chunk & (d->cache_slots - 1);
  // A load that goes on where the last one ended (or starts at the first chunk) reads a run of
  // chunks at once, into the slots that follow, as far as the file and the table go: a file read
  // in file order. Any other load reads its chunk alone.
  uint32_t run = 1;
  if (chunk == 0 || chunk + 1 == d->cache_next) {
    const uint32_t chunks_left = (count - 1) / per - chunk + 1;
    run = kRunChunks;
    if (run > chunks_left) run = chunks_left;
    if (run > d->cache_slots - s) run = d->cache_slots - s;
  }
  uint64_t want = static_cast<uint64_t>(run) * per;
  uint32_t n = count - first + 1 < want ? count - first + 1 : static_cast<uint32_t>(want);
  uint32_t start = 0;
  if (xbDbfRecordRegion(d, first, &start) < 0) return xbLastError;
  uint8_t* copy = d->cache_mem + static_cast<size_t>(s) * ChunkBytes(d);
  for (uint32_t j = 0; j < run; ++j) d->cache_slot[s + j].chunk = kNoChunk;
  d->cache_misses += run - 1;
  const int32_t before = xbLastError;
  xbLastReadCount = 0;
  if (xbFileReadAt(d->file, start, copy, n * rl) < 0) {
    // A file cut short: the records wholly read are kept; the cut one is the read failure.
    uint32_t whole = xbLastReadCount / rl;
    if (whole <= r - first) return xbLastError;
    n = whole;
    xbLastError = before;
  }
  TakeWindow(d, first, n, copy);
  for (uint32_t j = 0; j < run && j * per < n; ++j) {
    d->cache_slot[s + j].chunk = chunk + j + 1;
    d->cache_slot[s + j].loaded = n - j * per < per ? n - j * per : per;
  }
  d->cache_next = chunk + run + 1;
  std::memcpy(buffer, copy + static_cast<size_t>(r - first) * rl, rl);
  return xbLastError;
}

void xbDbfCacheWritten(DbfControl* d, uint32_t r, const uint8_t* record) {
  if (d->cache_slots == 0 || r < 1) return;
  const uint32_t chunk = (r - 1) / d->chunk_records;
  const uint32_t in = (r - 1) - chunk * d->chunk_records;
  DbfCacheSlot& slot = d->cache_slot[chunk & (d->cache_slots - 1)];
  if (slot.chunk != chunk + 1 || in > slot.loaded) return;
  // An append right after the last record held extends the copy.
  if (in == slot.loaded) ++slot.loaded;
  std::memcpy(d->cache_mem + static_cast<size_t>(chunk & (d->cache_slots - 1)) * ChunkBytes(d) +
                  static_cast<size_t>(in) * d->record_length,
              record, d->record_length);
}

void xbDbfCacheDrop(DbfControl* d) {
  for (uint32_t s = 0; s < d->cache_slots; ++s) d->cache_slot[s] = DbfCacheSlot{};
}

void xbDbfCacheFree(DbfControl* d) {
  xbFree(d->cache_mem);
  xbFree(d->cache_slot);
  d->cache_mem = nullptr;
  d->cache_slot = nullptr;
  d->cache_slots = 0;
  d->cache_limit = 0;
  d->cache_misses = 0;
  d->cache_next = 0;
  d->chunk_records = 0;
}
