// The record window of a buffered data file and reading one record.
#include <cstring>

#include "engine/dbf.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

int32_t xbDbfLoadWindow(DbfControl* d, uint32_t r) {
  if (d->win_first != 0 && r >= d->win_first && r - d->win_first < d->win_loaded) return 0;
  if (d->win_dirty && xbDbfWriteBack(d) < 0) return xbLastError;
  uint32_t count = xbDbfHeaderCount(d);
  if (r < 1 || r > count) {
    xbLastError = kXbFilePointerRepositionFailed;
    return xbLastError;
  }
  uint32_t offset = 0;
  if (xbDbfRecordRegion(d, r, &offset) < 0) return xbLastError;
  uint32_t loaded = d->win_capacity;
  if (r != d->win_next && r != 1 && d->win_reach && d->win_reach < loaded) loaded = d->win_reach;
  if (uint64_t(count) + 1 < uint64_t(r) + loaded) loaded = count + 1 - r;
  // A failed read leaves the window empty rather than holding part of a file.
  d->win_first = 0;
  d->win_loaded = 0;
  if (xbFileSeek(d->file, offset) < 0) return xbLastError;
  if (xbFileRead(d->file, d->win_mem, loaded * d->record_length) < 0) return xbLastError;
  d->win_first = r;
  d->win_loaded = loaded;
  d->win_next = r + loaded;
  return xbLastError;
}

int32_t xbDbfReadRecord(DbfControl* d, uint32_t r, uint8_t* buffer) {
  if (d->flags & kDbfFlagUnbuffered) {
    uint32_t offset = 0;
    if (xbDbfRecordRegion(d, r, &offset) < 0) return xbLastError;
    if (xbFileSeek(d->file, offset) < 0) return xbLastError;
    if (xbFileRead(d->file, buffer, d->record_length) < 0) return xbLastError;
  } else {
    if (xbDbfLoadWindow(d, r) < 0) return xbLastError;
    std::memcpy(buffer, d->win_mem + d->win_offsets[r - d->win_first], d->record_length);
  }
  if (buffer[0] != kDbfActive && xbLastError >= 0) xbLastError = kXbWarnNotActive;
  d->current = r;
  return xbLastError;
}

int32_t xbDbfWindowSize(int32_t handle, uint32_t* capacity, int direction) {
  if (xbSelectDbf(handle) < 0) return xbLastError;
  DbfControl* d = xbCurrentDbf;
  if (!capacity) {
    xbLastError = kXbNullParameter;
    return xbLastError;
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
    if (xbDbfWriteBack(d) != 0) return xbLastError;
  }
  uint32_t cap = *capacity < 1 ? 1 : *capacity;
  uint32_t rl = d->record_length;
  if (uint64_t(cap) * rl > 0x7FFFFFFFull) cap = 0x7FFFFFFFu / rl;
  uint8_t* mem = nullptr;
  uint32_t* offsets = nullptr;
  if (xbAllocT(&mem, size_t(cap) * rl) < 0 || xbAllocT(&offsets, sizeof(uint32_t) * cap) < 0) {
    xbFree(mem);
    *capacity = d->win_capacity;
    xbLastError = kXbWarnWindowNotResized;
    return xbLastError;
  }
  uint32_t keep = d->win_loaded < cap ? d->win_loaded : cap;
  if (d->win_first == 0) keep = 0;
  if (keep) std::memcpy(mem, d->win_mem, size_t(keep) * rl);
  for (uint32_t i = 0; i < cap; ++i) offsets[i] = i * rl;
  xbFree(d->win_mem);
  xbFree(d->win_offsets);
  d->win_mem = mem;
  d->win_offsets = offsets;
  d->win_loaded = keep;
  if (keep == 0) d->win_first = 0;
  d->win_capacity = cap;
  d->win_size = cap * rl;
  *capacity = cap;
  return xbLastError;
}
