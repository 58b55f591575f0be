// Writing back a buffered data file, flush, close and the facts of an open file.
#include <cstring>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

int32_t xbDbfWriteWindow(DbfControl* d) {
  if (d->header_dirty != 0 && d->win_first != 0) {
    const uint32_t rl = d->record_length;
    if (d->win_dirty) {
      // The span of the records changed: the others are as the file holds them.
      uint32_t lo = d->win_dirty_lo, hi = d->win_dirty_hi;
      if (hi <= lo || hi > d->win_loaded) lo = 0, hi = d->win_loaded;
      uint32_t offset = 0;
      if (xbDbfRecordRegion(d, d->win_first + lo, &offset) < 0) return xbLastError;
      if (xbFileWriteAt(d->file, offset, d->win_mem + static_cast<size_t>(lo) * rl, (hi - lo) * rl,
                        d->commit) < 0) {
        return xbLastError;
      }
    }
    xbDbfStampDate(d, false);
    // The count in memory is the file's only under the header or file lock (appends need one, and
    // the window is written back before either is given up). Without them, other processes may
    // have appended: only the version and the date are written, and the count bytes, which they
    // lock, are left alone.
    uint32_t length = kDbfHeaderSize;
    if ((d->flags & kDbfFlagShared) && !(d->lock_state & (kDbfLockHeader | kDbfLockFile))) {
      length = kDbfOffRecordCount;
    }
    if (xbDbfWriteHeader(d, length) >= 0 && (d->header_dirty & kDbfDirtyAppended)) {
      uint32_t end = 0;
      uint32_t count = xbDbfHeaderCount(d);
      if (count == 0) {
        end = d->header_length;
      } else if (xbDbfRecordRegion(d, count, &end) >= 0) {
        end += rl;
      }
      if (xbLastError >= 0) xbFileWriteAt(d->file, end, &kDbfEndMarker, 1, d->commit);
    }
    if (xbLastError < 0) return xbLastError;
    d->unsynced = 1;
    d->header_dirty = 0;
    d->win_dirty = 0;
    d->win_dirty_lo = d->win_dirty_hi = 0;
  }
  return xbLastError;
}

int32_t xbDbfWriteBack(DbfControl* d) {
  if (xbDbfWriteWindow(d) < 0) return xbLastError;
  // A handle opened for reading cannot be committed on every system, and has nothing to commit;
  // nor has one whose window wrote nothing since its last commit.
  if (!(d->flags & kDbfFlagReadOnly) && d->unsynced && xbFileCommit(d->file) >= 0) d->unsynced = 0;
  return xbLastError;
}

int32_t xbDbfClose(int32_t handle) {
  if (xbSelectDbf(handle) < 0) return xbLastError;
  DbfControl* d = xbCurrentDbf;
  if (!(d->flags & kDbfFlagUnbuffered) && xbDbfWriteBack(d) < 0) return xbLastError;
  if (d->lock_state != kDbfLockNone || d->locks_held != 0) {
    if (xbDbfReleaseAll(d) < 0) return xbLastError;
  }
  int32_t rc = 0;
  if (d->file != kPlatInvalidHandle && xbFileClose(d->file) < 0) rc = xbLastError;
  d->file = kPlatInvalidHandle;
  xbDbfFreeMembers(d);
  xbReleaseHandle(handle, nullptr);  // also forgets it as the current data file
  xbLastError = rc;
  return rc;
}

int32_t xbDbfFlush(int32_t handle) {
  if (xbSelectDbf(handle) < 0) return xbLastError;
  DbfControl* d = xbCurrentDbf;
  if (d->flags & kDbfFlagReadOnly) {
    xbLastError = kXbReadOnly;
  } else if (d->flags & kDbfFlagUnbuffered) {
    xbLastError = kXbWarnUnbuffered;
  } else {
    xbDbfWriteBack(d);
  }
  return xbLastError;
}

int32_t xbDbfInfo(int32_t handle, DbfInfo* out) {
  if (xbSelectDbf(handle) < 0) return xbLastError;
  if (!out) {
    return xbFail(kXbNullParameter);
  }
  const DbfControl* d = xbCurrentDbf;
  out->name = d->name;
  out->selector = d->selector;
  out->has_memo = d->has_memo;
  out->pack_flag = d->header[kDbfOffPackFlag];
  out->language = d->header[kDbfOffLanguage];
  out->reserved_a = d->header[kDbfOffReservedA];
  out->reserved_b = d->header[kDbfOffReservedB];
  out->read_only = (d->flags & kDbfFlagReadOnly) ? 1 : 0;
  out->shared = (d->flags & kDbfFlagShared) ? 1 : 0;
  out->unbuffered = (d->flags & kDbfFlagUnbuffered) ? 1 : 0;
  out->lock_state = d->lock_state;
  out->locks_held = d->locks_held;
  return xbLastError;
}
