// The record window of a buffered data file and reading one record.
#include <cstring>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

int32_t xbDbfLoadWindow(DbfControl* d, uint32_t r) {
  if (d->win_first != 0 && r >= d->win_first && r - d->win_first < d->win_loaded) return 0;
  if (d->win_dirty && xbDbfWriteWindow(d) < 0) return xbLastError;
  uint32_t count = xbDbfHeaderCount(d);
  if (r < 1 || r > count) {
    return xbFail(kXbFilePointerRepositionFailed);
  }
  uint32_t offset = 0;
  if (xbDbfRecordRegion(d, r, &offset) < 0) return xbLastError;
  uint32_t loaded = d->win_capacity;
  if (static_cast<uint64_t>(count) + 1 < static_cast<uint64_t>(r) + loaded) loaded = count + 1 - r;
  // A failed read leaves the window empty rather than holding part of a file.
  d->win_first = 0;
  d->win_loaded = 0;
  const int32_t before = xbLastError;
  xbLastReadCount = 0;
  if (xbFileReadAt(d->file, offset, d->win_mem, loaded * d->record_length) < 0) {
    // A file cut short (a crash during an append): the records wholly read are served; the cut
    // one, when asked for, loads a window of none and is the read failure.
    uint32_t whole = xbLastReadCount / d->record_length;
    if (whole == 0) return xbLastError;
    loaded = whole;
    xbLastError = before;
  }
  d->win_first = r;
  d->win_loaded = loaded;
  d->win_next = r + loaded;
  return xbLastError;
}

int32_t xbDbfReadRecord(DbfControl* d, uint32_t r, uint8_t* buffer) {
  // A file no other process writes reads in file order through its window (record 1, the record
  // just past the window, the records it holds) and every other record through its cache; a read
  // away from the window leaves it as it stands, changes and all. A shared file reads the file.
  const bool cached = (d->flags & kDbfFlagReadCache) && r >= 1 && r <= xbDbfHeaderCount(d);
  const bool windowed =
      d->win_mem != nullptr &&
      ((d->win_first != 0 && r >= d->win_first && r - d->win_first < d->win_loaded) ||
       r == d->win_next || r == 1 || !cached);
  if (windowed) {
    if (xbDbfLoadWindow(d, r) < 0) return xbLastError;
    std::memcpy(buffer, d->win_mem + d->win_offsets[r - d->win_first], d->record_length);
  } else if (cached) {
    if (xbDbfCacheRead(d, r, buffer) < 0) return xbLastError;
  } else {
    uint32_t offset = 0;
    if (xbDbfRecordRegion(d, r, &offset) < 0) return xbLastError;
    if (xbFileReadAt(d->file, offset, buffer, d->record_length) < 0) return xbLastError;
  }
  if (buffer[0] != kDbfActive && xbLastError >= 0) xbLastError = kXbWarnNotActive;
  d->current = r;
  return xbLastError;
}

int32_t xbDbfWindowSize(int32_t handle, uint32_t* capacity, int direction) {
  if (xbSelectDbf(handle) < 0) return xbLastError;
  DbfControl* d = xbCurrentDbf;
  if (!capacity) {
    return xbFail(kXbNullParameter);
  }
  bool unbuffered = (d->flags & kDbfFlagUnbuffered) != 0;
  if (direction == kDbfWindowGet) {
    *capacity = unbuffered ? 0 : d->win_capacity;
    return xbLastError;
  }
  if (unbuffered) {
    *capacity = 0;
    return xbLastError;
  }
  if ((d->win_dirty || d->header_dirty) && d->win_mem) {
    if (xbDbfWriteWindow(d) != 0) return xbLastError;
  }
  uint32_t cap = *capacity < 1 ? 1 : *capacity;
  uint32_t rl = d->record_length;
  if (static_cast<uint64_t>(cap) * rl > 0x7FFFFFFFull) cap = 0x7FFFFFFFu / rl;
  uint8_t* mem = nullptr;
  uint32_t* offsets = nullptr;
  if (xbAllocT(&mem, static_cast<size_t>(cap) * rl) < 0 ||
      xbAllocT(&offsets, sizeof(uint32_t) * cap) < 0) {
    xbFree(mem);
    *capacity = d->win_capacity;
    xbLastError = kXbWarnWindowNotResized;
    return xbLastError;
  }
  uint32_t keep = d->win_loaded < cap ? d->win_loaded : cap;
  if (d->win_first == 0) keep = 0;
  if (keep) std::memcpy(mem, d->win_mem, static_cast<size_t>(keep) * rl);
  for (uint32_t i = 0; i < cap; ++i) offsets[i] = i * rl;
  xbFree(d->win_mem);
  xbFree(d->win_offsets);
  d->win_mem = mem;
  d->win_offsets = offsets;
  d->win_loaded = keep;
  d->win_dirty_lo = d->win_dirty_hi = 0;
  if (keep == 0) d->win_first = 0;
  d->win_capacity = cap;
  d->win_size = cap * rl;
  *capacity = cap;
  return xbLastError;
}
