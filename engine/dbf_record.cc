// Record access: go, count, update, append, deletion flags and the record buffer.
#include <cstring>

#include "engine/dbf.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

namespace {

int32_t Fail(int32_t code) {
  xbLastError = code;
  return code;
}

// A shared file's count is only current under the header or file lock; a record number beyond
// the count in memory may be one another process has appended since.
int32_t CheckRecord(DbfControl* d, uint32_t r) {
  if (r >= 1 && r > xbDbfHeaderCount(d) && (d->flags & kDbfFlagShared) &&
      !(d->lock_state & (kDbfLockHeader | kDbfLockFile))) {
    if (xbDbfRereadCount(d) < 0) return xbLastError;
  }
  if (r < 1 || r > xbDbfHeaderCount(d)) return Fail(kXbFilePointerRepositionFailed);
  return 0;
}

// The record lock a shared file's update needs: *taken is set when lock on demand took it.
int32_t NeedRecordLock(DbfControl* d, uint32_t r, bool* taken) {
  *taken = false;
  if (!(d->flags & kDbfFlagShared) || d->lock_state == kDbfLockFile) return 0;
  uint32_t offset = 0;
  if (xbDbfRecordRegion(d, r, &offset) < 0) return xbLastError;
  if (xbLockHeld(d->file, offset, d->record_length)) return 0;
  if (!(d->flags & kDbfFlagLockOnDemand)) return Fail(kXbMustLockFirst);
  if (xbDbfTakeRecordLock(d, r) < 0) return xbLastError;
  *taken = true;
  return 0;
}

void DropOnDemand(DbfControl* d, uint32_t r, bool taken) {
  if (!taken) return;
  int32_t rc = xbLastError;
  xbDbfReleaseRecordLock(d, r);
  if (rc != 0 || xbLastError >= 0) xbLastError = rc;
}

int32_t SetFlag(int32_t handle, uint32_t r, uint8_t flag) {
  if (xbSelectDbf(handle) < 0) return xbLastError;
  DbfControl* d = xbCurrentDbf;
  if (d->flags & kDbfFlagReadOnly) return Fail(kXbReadOnly);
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

int32_t xbDbfRereadCount(DbfControl* d) {
  if (xbFileSeek(d->file, kDbfOffRecordCount) < 0) return xbLastError;
  uint8_t bytes[4];
  if (xbFileRead(d->file, bytes, 4) < 0) return xbLastError;
  std::memcpy(d->header + kDbfOffRecordCount, bytes, 4);
  return xbLastError;
}

int32_t xbDbfWriteCurrent(DbfControl* d) {
  uint32_t offset = 0;
  if (xbDbfRecordRegion(d, d->current, &offset) < 0) return xbLastError;
  if (!(d->flags & kDbfFlagUnbuffered)) {
    if (xbDbfLoadWindow(d, d->current) < 0) return xbLastError;
    std::memcpy(d->win_mem + d->win_offsets[d->current - d->win_first], d->record,
                d->record_length);
    d->win_dirty = 1;
    d->header_dirty |= kDbfDirtyRecord;
    return xbLastError;
  }
  if (xbFileSeek(d->file, offset) < 0) return xbLastError;
  if (xbFileWrite(d->file, d->record, d->record_length, d->commit) < 0) return xbLastError;
  xbDbfStampDate(d, xbZeroY2K != 0);
  // An update does not change the count. Without the header or file lock, another process may
  // append meanwhile; writing the count held in memory would drop its records. So only the
  // version and the date go out, and the count bytes, which others lock, are not touched.
  uint32_t length = kDbfHeaderSize;
  if ((d->flags & kDbfFlagShared) && !(d->lock_state & (kDbfLockHeader | kDbfLockFile))) {
    length = kDbfOffRecordCount;
  }
  if (xbFileSeek(d->file, 0) < 0) return xbLastError;
  xbFileWrite(d->file, d->header, length, d->commit);
  return xbLastError;
}

int32_t xbDbfGo(int32_t handle, uint32_t r) {
  if (xbSelectDbf(handle) < 0) return xbLastError;
  DbfControl* d = xbCurrentDbf;
  // Under the header or file lock nobody else can append, and the count in memory is the
  // authority: a buffered file may hold appends that the file's count does not show yet.
  if ((d->flags & kDbfFlagShared) && !(d->lock_state & (kDbfLockHeader | kDbfLockFile)) &&
      xbDbfRereadCount(d) < 0) {
    return xbLastError;
  }
  if (r < 1 || r > xbDbfHeaderCount(d)) return Fail(kXbFilePointerRepositionFailed);
  // File-order reading mostly finds the record in the window: copy it without further calls.
  uint32_t slot = r - d->win_first;
  if (!(d->flags & kDbfFlagUnbuffered) && d->win_first != 0 && slot < d->win_loaded) {
    const uint8_t* src = d->win_mem + size_t(slot) * d->record_length;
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
  if (!count) return Fail(kXbNullParameter);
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
  if (r == 0) return Fail(kXbFilePointerRepositionFailed);
  // Updates past the end would write a record that the count does not cover.
  if (CheckRecord(d, r) < 0) return xbLastError;
  d->current = r;
  bool taken = false;
  if (NeedRecordLock(d, r, &taken) < 0) return xbLastError;
  xbDbfWriteCurrent(d);
  DropOnDemand(d, r, taken);
  return xbLastError;
}

int32_t Append(DbfControl* d, uint32_t* out) {
  bool taken = false;
  if ((d->flags & kDbfFlagShared) && !(d->lock_state & (kDbfLockHeader | kDbfLockFile))) {
    if (!(d->flags & kDbfFlagLockOnDemand)) return Fail(kXbMustLockFirst);
    if (xbLockRegion(d->file, 0, kDbfHeaderLockOffset, kDbfHeaderLockLength) < 0)
      return xbLastError;
    d->lock_state |= kDbfLockHeader;
    d->locks_held++;
    taken = true;
    if (xbDbfRereadCount(d) >= 0) d->flags &= ~kDbfFlagCountStale;
  }
  uint32_t r = xbDbfHeaderCount(d) + 1;
  uint32_t offset = 0;
  if (xbLastError >= 0 && r != 0 && xbDbfRecordRegion(d, r, &offset) >= 0) {
    d->record[0] = kDbfActive;
    if (d->flags & kDbfFlagUnbuffered) {
      d->record[d->record_length] = kDbfEndMarker;
      if (xbFileSeek(d->file, offset) >= 0 &&
          xbFileWrite(d->file, d->record, d->record_length + 1, d->commit) >= 0) {
        xbDbfSetHeaderCount(d, r);
        xbDbfStampDate(d, xbZeroY2K != 0);
        if (xbFileSeek(d->file, 0) >= 0) xbFileWrite(d->file, d->header, kDbfHeaderSize, d->commit);
      }
    } else {
      uint32_t rl = d->record_length;
      if (d->win_first != 0 && d->win_loaded < d->win_capacity &&
          d->win_first + d->win_loaded == r) {
        std::memcpy(d->win_mem + d->win_offsets[d->win_loaded], d->record, rl);
        d->win_loaded++;
      } else if (!d->win_dirty || xbDbfWriteBack(d) >= 0) {
        std::memcpy(d->win_mem, d->record, rl);
        d->win_first = r;
        d->win_loaded = 1;
      }
      if (xbLastError >= 0) {
        xbDbfSetHeaderCount(d, r);
        d->win_dirty = 1;
        d->header_dirty |= kDbfDirtyAppended;
      }
    }
    if (xbLastError >= 0) {
      d->current = r;
      *out = r;
    }
  } else if (r == 0) {
    Fail(kXbFilePointerRepositionFailed);
  }
  if (taken) {
    int32_t rc = xbLastError;
    if (xbLockRegion(d->file, 1, kDbfHeaderLockOffset, kDbfHeaderLockLength) >= 0) {
      d->lock_state &= uint8_t(~kDbfLockHeader);
      d->locks_held--;
      d->flags |= kDbfFlagCountStale;
    }
    if (rc < 0 || xbLastError >= 0) xbLastError = rc;
  }
  return xbLastError;
}

}  // namespace

int32_t xbDbfPut(int32_t handle, uint32_t* record, uint32_t mode) {
  if (xbSelectDbf(handle) < 0) return xbLastError;
  DbfControl* d = xbCurrentDbf;
  if (!record) return Fail(kXbNullParameter);
  if (mode != kDbfPutAppend && mode != kDbfPutUpdate) return Fail(kXbInvalidCommand);
  if (d->flags & kDbfFlagReadOnly) return Fail(kXbReadOnly);
  if (mode == kDbfPutUpdate) return Update(d, *record);
  return Append(d, record);
}
