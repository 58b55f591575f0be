// Record access: go, count, update, append, deletion flags and the record buffer.
#include <cstring>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

namespace {

// A shared file's count is only current under the header or file lock; a record number beyond
// the count in memory may be one another process has appended since.
int32_t CheckRecord(DbfControl* d, uint32_t r) {
  if (r >= 1 && r > xbDbfHeaderCount(d) && (d->flags & kDbfFlagShared) &&
      !(d->lock_state & (kDbfLockHeader | kDbfLockFile))) {
    if (xbDbfRereadCount(d) < 0) return xbLastError;
  }
  if (r < 1 || r > xbDbfHeaderCount(d)) return xbFail(kXbFilePointerRepositionFailed);
  return 0;
}

// The record lock a shared file's update needs: *taken is set when lock on demand took it.
int32_t NeedRecordLock(DbfControl* d, uint32_t r, bool* taken) {
  *taken = false;
  if (!(d->flags & kDbfFlagShared) || d->lock_state == kDbfLockFile) return 0;
  uint32_t offset = 0;
  if (xbDbfRecordRegion(d, r, &offset) < 0) return xbLastError;
  if (xbLockHeld(d->file, offset, d->record_length)) return 0;
  if (!(d->flags & kDbfFlagLockOnDemand)) return xbFail(kXbMustLockFirst);
  if (xbDbfTakeRecordLock(d, r) < 0) return xbLastError;
  *taken = true;
  return 0;
}

void DropOnDemand(DbfControl* d, uint32_t r, bool taken) {
  if (!taken) return;
  int32_t rc = xbLastError;
  xbDbfReleaseRecordLock(d, r);
  xbKeepFirstError(rc);
}

int32_t SetFlag(int32_t handle, uint32_t r, uint8_t flag) {
  if (xbSelectDbf(handle) < 0) return xbLastError;
  DbfControl* d = xbCurrentDbf;
  if (d->flags & kDbfFlagReadOnly) return xbFail(kXbReadOnly);
  if (CheckRecord(d, r) < 0) return xbLastError;
  bool taken = false;
  if (NeedRecordLock(d, r, &taken) < 0) return xbLastError;
  if (xbDbfReadRecord(d, r, d->record) >= 0) {
    if (d->record[0] == flag) {
      xbLastError = 0;
    } else {
      d->record[0] = flag;
      d->header_dirty |= kDbfDirtyFlagChanged;
      xbLastError = 0;
      xbDbfWriteCurrent(d);
    }
  }
  DropOnDemand(d, r, taken);
  return xbLastError;
}

}  // namespace

uint32_t xbDbfRecordsHeld(const DbfControl* d, uint32_t size) {
  if (size <= d->header_length) return 0;
  uint32_t body = size - d->header_length;
  // More than the end marker after the whole records: a last record cut short, which counts (it
  // reads as the read failure it is).
  return body / d->record_length + (body % d->record_length > 1 ? 1 : 0);
}

uint32_t xbDbfRecordsWhole(const DbfControl* d, uint32_t size) {
  return size <= d->header_length ? 0 : (size - d->header_length) / d->record_length;
}

int32_t xbDbfRereadCount(DbfControl* d) {
  uint8_t bytes[4];
  if (xbFileReadAt(d->file, kDbfOffRecordCount, bytes, 4) < 0) return xbLastError;
  const uint32_t before = xbDbfHeaderCount(d);
  std::memcpy(d->header + kDbfOffRecordCount, bytes, 4);
  // Grown by another process's appends, whose records are written before the count: never
  // beyond the records the file holds (a damaged count would send appends far past its end).
  if (xbDbfHeaderCount(d) > before) {
    uint32_t size = 0;
    if (xbFileSize(d->file, &size) < 0) return xbLastError;
    uint32_t held = xbDbfRecordsHeld(d, size);
    if (xbDbfHeaderCount(d) > held) xbDbfSetHeaderCount(d, held > before ? held : before);
    if (xbDbfHeaderCount(d) > xbDbfRecordsWhole(d, size)) d->flags |= kDbfFlagCountBeyond;
  }
  return xbLastError;
}

namespace {

// The window of an unbuffered file holds copies: record r as just written replaces its copy, or,
// right after the window's last record, joins it.
void KeepWindowCopy(DbfControl* d, uint32_t r) {
  if (d->win_mem == nullptr || d->win_first == 0 || r < d->win_first) return;
  uint32_t slot = r - d->win_first;
  if (slot > d->win_loaded || slot >= d->win_capacity) return;
  std::memcpy(d->win_mem + d->win_offsets[slot], d->record, d->record_length);
  if (slot == d->win_loaded) ++d->win_loaded;
}

}  // namespace

int32_t xbDbfWriteHeader(DbfControl* d, uint32_t length) {
  // The date changes once a day and the count with appends: most updates would write the same
  // bytes again.
  if (d->header_disk_known && std::memcmp(d->header, d->header_disk, length) == 0) return 0;
  if (xbFileWriteAt(d->file, 0, d->header, length, d->commit) < 0) {
    d->header_disk_known = 0;
    return xbLastError;
  }
  if (d->flags & kDbfFlagReadCache) {
    std::memcpy(d->header_disk, d->header, length);
    d->header_disk_known = length == kDbfHeaderSize || d->header_disk_known;
  }
  return xbLastError;
}

int32_t xbDbfWriteCurrent(DbfControl* d) {
  uint32_t offset = 0;
  const uint32_t r = d->current;
  if (xbDbfRecordRegion(d, r, &offset) < 0) return xbLastError;
  if (!(d->flags & kDbfFlagUnbuffered)) {
    if (d->win_first == 0 || r < d->win_first || r - d->win_first >= d->win_loaded) {
      // The record is written whole: the window moves to it alone, reading nothing.
      if (d->win_dirty && xbDbfWriteWindow(d) < 0) return xbLastError;
      d->win_first = r;
      d->win_loaded = 1;
    }
    const uint32_t slot = r - d->win_first;
    std::memcpy(d->win_mem + d->win_offsets[slot], d->record, d->record_length);
    xbDbfWindowChanged(d, slot);
    d->header_dirty |= kDbfDirtyRecord;
    xbDbfCacheWritten(d, r, d->record);
    return xbLastError;
  }
  if (xbFileWriteAt(d->file, offset, d->record, d->record_length, d->commit) < 0) {
    // What the file holds of the record is not known any more.
    xbDbfCacheDrop(d);
    d->win_first = 0;
    return xbLastError;
  }
  xbDbfCacheWritten(d, r, d->record);
  KeepWindowCopy(d, r);
  xbDbfStampDate(d, xbZeroY2K != 0);
  // An update does not change the count. Without the header or file lock, another process may
  // append meanwhile; writing the count held in memory would drop its records. So only the
  // version and the date go out, and the count bytes, which others lock, are not touched.
  uint32_t length = kDbfHeaderSize;
  if ((d->flags & kDbfFlagShared) && !(d->lock_state & (kDbfLockHeader | kDbfLockFile))) {
    length = kDbfOffRecordCount;
  }
  xbDbfWriteHeader(d, length);
  return xbLastError;
}

int32_t xbDbfGo(int32_t handle, uint32_t r) {
  if (xbSelectDbf(handle) < 0) return xbLastError;
  DbfControl* d = xbCurrentDbf;
  // Records are never removed while the file is shared, so a record at or below the count
  // already known exists; only one beyond it needs the file's count (CheckRecord).
  if (CheckRecord(d, r) < 0) return xbLastError;
  // File-order reading mostly finds the record in the window or the cache: copy it without
  // further calls.
  const uint8_t* src = nullptr;
  uint32_t slot = r - d->win_first;
  if (d->win_mem != nullptr && d->win_first != 0 && slot < d->win_loaded) {
    src = d->win_mem + static_cast<size_t>(slot) * d->record_length;
  } else {
    src = xbDbfCacheHit(d, r);
  }
  if (src != nullptr) {
    std::memcpy(d->record, src, d->record_length);
    d->current = r;
    if (src[0] != kDbfActive) xbLastError = kXbWarnNotActive;
    return xbLastError;
  }
  return xbDbfReadRecord(d, r, d->record);
}

int32_t xbDbfRecordCount(int32_t handle, uint32_t* count) {
  if (xbSelectDbf(handle) < 0) return xbLastError;
  DbfControl* d = xbCurrentDbf;
  if (!count) return xbFail(kXbNullParameter);
  if ((d->flags & kDbfFlagCountStale) && xbDbfRereadCount(d) < 0) return xbLastError;
  *count = xbDbfHeaderCount(d);
  return xbLastError;
}

int32_t xbDbfIsDeleted(int32_t handle) {
  if (xbSelectDbf(handle) < 0) return xbLastError;
  if (xbCurrentDbf->record[0] == kDbfDeleted) xbLastError = kXbWarnNotActive;
  return xbLastError;
}

int32_t xbDbfDelete(int32_t handle, uint32_t r) {
  return SetFlag(handle, r, kDbfDeleted);
}
int32_t xbDbfRecall(int32_t handle, uint32_t r) {
  return SetFlag(handle, r, kDbfActive);
}

int32_t xbDbfRecordInfo(int32_t handle, uint32_t* record_length, uint16_t* field_count,
                        uint8_t** buffer) {
  if (xbSelectDbf(handle) < 0) return xbLastError;
  const DbfControl* d = xbCurrentDbf;
  if (record_length) *record_length = d->record_length;
  if (field_count) *field_count = d->field_count;
  if (buffer) *buffer = d->record;
  return xbLastError;
}

namespace {

int32_t Update(DbfControl* d, uint32_t r) {
  if (r == 0) return xbFail(kXbFilePointerRepositionFailed);
  // Updates past the end would write a record that the count does not cover.
  if (CheckRecord(d, r) < 0) return xbLastError;
  d->current = r;
  bool taken = false;
  if (NeedRecordLock(d, r, &taken) < 0) return xbLastError;
  xbDbfWriteCurrent(d);
  DropOnDemand(d, r, taken);
  return xbLastError;
}

// A count that claims records the file does not hold (a damaged header, a file cut short, a
// writer that stopped between its count and its records) would put the next record that far past
// the end, and every program would read the gap as records. The record goes after the last one
// the file holds wholly instead, and the count becomes what the file holds: no record that can be
// read is lost (a last one cut short is unreadable, here and to other programs), the file agrees
// with its header again, and no process is sent past the end. Refusing the append would leave the
// file unusable to every writer until someone mended it by hand, for records that do not exist.
int32_t SettleCount(DbfControl* d) {
  // Records appended into the window are beyond the file's end until they are written back.
  if (!(d->flags & kDbfFlagCountBeyond) || (d->header_dirty & kDbfDirtyAppended)) return 0;
  uint32_t size = 0;
  if (xbFileSize(d->file, &size) < 0) return xbLastError;
  uint32_t whole = xbDbfRecordsWhole(d, size);
  if (xbDbfHeaderCount(d) > whole) xbDbfSetHeaderCount(d, whole);
  d->flags &= ~kDbfFlagCountBeyond;
  return 0;
}

// Writes the record buffer as record count + 1: straight to the file when unbuffered, else into
// the window. Requires: the header or file lock where the file is shared.
int32_t AppendRecord(DbfControl* d, uint32_t* out) {
  int32_t rc = SettleCount(d);
  if (xbFailed(rc)) return rc;
  uint32_t r = xbDbfHeaderCount(d) + 1;
  if (r == 0) return xbFail(kXbFilePointerRepositionFailed);
  uint32_t offset = 0;
  rc = xbDbfRecordRegion(d, r, &offset);
  if (xbFailed(rc)) return rc;
  d->record[0] = kDbfActive;
  if (d->flags & kDbfFlagUnbuffered) {
    d->record[d->record_length] = kDbfEndMarker;
    rc = xbFileWriteAt(d->file, offset, d->record, d->record_length + 1, d->commit);
    if (xbFailed(rc)) return rc;
    xbDbfSetHeaderCount(d, r);
    xbDbfCacheWritten(d, r, d->record);
    KeepWindowCopy(d, r);
    xbDbfStampDate(d, xbZeroY2K != 0);
    rc = xbDbfWriteHeader(d, kDbfHeaderSize);
    if (xbFailed(rc)) return rc;
  } else {
    uint32_t rl = d->record_length;
    if (d->win_first != 0 && d->win_loaded < d->win_capacity && d->win_first + d->win_loaded == r) {
      std::memcpy(d->win_mem + d->win_offsets[d->win_loaded], d->record, rl);
      d->win_loaded++;
    } else {
      if (d->win_dirty) {
        rc = xbDbfWriteWindow(d);
        if (xbFailed(rc)) return rc;
      }
      std::memcpy(d->win_mem, d->record, rl);
      d->win_first = r;
      d->win_loaded = 1;
    }
    xbDbfSetHeaderCount(d, r);
    xbDbfWindowChanged(d, d->win_loaded - 1);
    d->header_dirty |= kDbfDirtyAppended;
    xbDbfCacheWritten(d, r, d->record);
  }
  d->current = r;
  *out = r;
  return xbLastError;
}

int32_t Append(DbfControl* d, uint32_t* out) {
  bool taken = false;
  int32_t rc = kXbOk;
  if ((d->flags & kDbfFlagShared) && !(d->lock_state & (kDbfLockHeader | kDbfLockFile))) {
    if (!(d->flags & kDbfFlagLockOnDemand)) return xbFail(kXbMustLockFirst);
    rc = xbLockRegion(d->file, 0, kDbfHeaderLockOffset, kDbfHeaderLockLength);
    if (xbFailed(rc)) return rc;
    d->lock_state |= kDbfLockHeader;
    d->locks_held++;
    taken = true;
    rc = xbDbfRereadCount(d);
    if (!xbFailed(rc)) d->flags &= ~kDbfFlagCountStale;
  }
  if (!xbFailed(rc)) rc = AppendRecord(d, out);
  if (taken) {
    if (!xbFailed(xbLockRegion(d->file, 1, kDbfHeaderLockOffset, kDbfHeaderLockLength))) {
      d->lock_state &= static_cast<uint8_t>(~kDbfLockHeader);
      d->locks_held--;
      d->flags |= kDbfFlagCountStale;
    }
    rc = xbKeepFirstError(rc);
  }
  return rc;
}

}  // namespace

int32_t xbDbfPut(int32_t handle, uint32_t* record, uint32_t mode) {
  if (xbSelectDbf(handle) < 0) return xbLastError;
  DbfControl* d = xbCurrentDbf;
  if (!record) return xbFail(kXbNullParameter);
  if (mode != kDbfPutAppend && mode != kDbfPutUpdate) return xbFail(kXbInvalidCommand);
  if (d->flags & kDbfFlagReadOnly) return xbFail(kXbReadOnly);
  if (mode == kDbfPutUpdate) return Update(d, *record);
  return Append(d, record);
}
