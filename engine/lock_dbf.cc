// Byte-range locks of data files: record, header (append) and file locks, placed where other
// dBase III programs place them. Every lock goes through xbLockRegion, so xbLockList mirrors them.
#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

namespace {

// The data file of the handle, selected, when it is shared; else null. Locks of a file no other
// program can open succeed without reaching the system, so null with xbLastError 0 is success.
DbfControl* SelectShared(int32_t handle) {
  if (xbSelectDbf(handle) < 0) return nullptr;
  DbfControl* d = xbCurrentDbf;
  return (d->flags & kDbfFlagShared) ? d : nullptr;
}

// Changes held in the window of a shared, buffered file must reach the file before the lock that
// covers them is given up, or another process reads old data and is overwritten later.
int32_t Settle(DbfControl* d) {
  if (!(d->flags & kDbfFlagUnbuffered) && d->win_mem && (d->win_dirty || d->header_dirty)) {
    return xbDbfWriteBack(d);
  }
  return 0;
}

int32_t TakeHeader(DbfControl* d) {
  if (d->lock_state == kDbfLockFile || (d->lock_state & kDbfLockHeader)) return 0;
  if (xbLockRegion(d->file, 0, kDbfHeaderLockOffset, kDbfHeaderLockLength) < 0) return xbLastError;
  d->lock_state |= kDbfLockHeader;
  d->locks_held++;
  if (xbDbfRereadCount(d) >= 0) d->flags &= ~kDbfFlagCountStale;
  return xbLastError;
}

}  // namespace

int32_t xbDbfTakeRecordLock(DbfControl* d, uint32_t r) {
  if (d->lock_state == kDbfLockFile) return 0;
  uint32_t offset = 0;
  if (xbDbfRecordRegion(d, r, &offset) < 0) return xbLastError;
  if (xbLockHeld(d->file, offset, d->record_length)) return 0;
  if (xbLockRegion(d->file, 0, offset, d->record_length) < 0) return xbLastError;
  d->lock_state |= kDbfLockRecord;
  d->locks_held++;
  return xbLastError;
}

int32_t xbDbfReleaseRecordLock(DbfControl* d, uint32_t r) {
  if (!(d->lock_state & kDbfLockRecord)) return 0;
  uint32_t offset = 0;
  if (r < 1 || xbDbfRecordRegion(d, r, &offset) < 0) {
    xbLastError = 0;  // a record that cannot be locked is not held
    return 0;
  }
  if (!xbLockHeld(d->file, offset, d->record_length)) return 0;
  if (Settle(d) < 0) return xbLastError;
  if (xbLockRegion(d->file, 1, offset, d->record_length) < 0) return xbLastError;
  if (d->locks_held) d->locks_held--;
  bool keep = d->locks_held > 1 || (d->locks_held == 1 && !(d->lock_state & kDbfLockHeader));
  if (!keep) d->lock_state &= static_cast<uint8_t>(~kDbfLockRecord);
  return xbLastError;
}

int32_t xbDbfReleaseAll(DbfControl* d) {
  if (Settle(d) < 0) return xbLastError;
  uint16_t i = 0;
  while (i < xbLockList.count) {
    if (xbLockList.entries[i].handle != d->file) {
      ++i;
      continue;
    }
    const xbLockEntry e = xbLockList.entries[i];
    uint16_t before = xbLockList.count;
    if (xbLockRegion(d->file, 1, e.offset, e.length) < 0) return xbLastError;
    if (xbLockList.count == before) ++i;  // not removed: step on rather than loop for ever
  }
  if (d->lock_state & (kDbfLockFile | kDbfLockHeader)) d->flags |= kDbfFlagCountStale;
  d->lock_state = kDbfLockNone;
  d->locks_held = 0;
  return xbLastError;
}

int32_t xbDbfLockRecord(int32_t handle, uint32_t r) {
  DbfControl* d = SelectShared(handle);
  if (!d) return xbLastError;
  // The file lock already covers every record; giving it up here would undo the program's LOCK.
  if (d->lock_state == kDbfLockFile) return xbLastError;
  if (xbDbfReleaseAll(d) < 0) return xbLastError;
  return xbDbfTakeRecordLock(d, r);
}

int32_t xbDbfLockRecordAlso(int32_t handle, uint32_t r, bool* taken) {
  if (taken) *taken = false;
  DbfControl* d = SelectShared(handle);
  if (!d || d->lock_state == kDbfLockFile) return xbLastError;
  const uint16_t before = d->locks_held;
  if (xbDbfTakeRecordLock(d, r) < 0) return xbLastError;
  if (taken) *taken = d->locks_held != before;
  return xbLastError;
}

int32_t xbDbfUnlockRecord(int32_t handle, uint32_t r) {
  DbfControl* d = SelectShared(handle);
  if (!d) return xbLastError;
  return xbDbfReleaseRecordLock(d, r);
}

int32_t xbDbfLockHeader(int32_t handle) {
  DbfControl* d = SelectShared(handle);
  if (!d) return xbLastError;
  return TakeHeader(d);
}

int32_t xbDbfUnlockHeader(int32_t handle) {
  DbfControl* d = SelectShared(handle);
  if (!d || !(d->lock_state & kDbfLockHeader)) return xbLastError;
  if (Settle(d) < 0) return xbLastError;
  if (xbLockRegion(d->file, 1, kDbfHeaderLockOffset, kDbfHeaderLockLength) < 0) return xbLastError;
  d->lock_state &= static_cast<uint8_t>(~kDbfLockHeader);
  d->flags |= kDbfFlagCountStale;
  if (d->locks_held) d->locks_held--;
  return xbLastError;
}

int32_t xbDbfLockFile(int32_t handle) {
  DbfControl* d = SelectShared(handle);
  if (!d || d->lock_state == kDbfLockFile) return xbLastError;
  if ((d->lock_state != kDbfLockNone || d->locks_held != 0) && xbDbfReleaseAll(d) < 0) {
    return xbLastError;
  }
  if (xbLockRegion(d->file, 0, kDbfFileLockOffset, kDbfFileLockLength) < 0) return xbLastError;
  d->lock_state = kDbfLockFile;
  d->locks_held = 1;
  if (xbDbfRereadCount(d) >= 0) d->flags &= ~kDbfFlagCountStale;
  return xbLastError;
}

int32_t xbDbfUnlockAll(int32_t handle) {
  DbfControl* d = SelectShared(handle);
  if (!d) return xbLastError;
  return xbDbfReleaseAll(d);
}

namespace {

// Gives back the last `pieces` locks of the file in the lock list, latest first: the pieces of a
// kept file lock, which were taken after every other lock the file holds.
int32_t GiveBackPieces(DbfControl* d, uint16_t pieces) {
  for (uint16_t i = xbLockList.count; pieces > 0 && i > 0; --i) {
    const xbLockEntry e = xbLockList.entries[i - 1];
    if (e.handle != d->file) continue;
    if (xbLockRegion(d->file, 1, e.offset, e.length) < 0) return xbLastError;
    --pieces;
  }
  return xbLastError;
}

}  // namespace

int32_t xbDbfLockFileKeeping(int32_t handle, DbfKeptLocks* kept) {
  *kept = DbfKeptLocks{};
  DbfControl* d = SelectShared(handle);
  if (!d || d->lock_state == kDbfLockFile) return xbLastError;
  const uint16_t held = xbLockList.count;  // the pieces go after these
  const uint64_t end = uint64_t(kDbfFileLockOffset) + kDbfFileLockLength;
  uint64_t from = kDbfFileLockOffset;
  while (from < end) {
    // The lock of the file that ends first after `from`, among those held before.
    uint64_t next = end, past = end;
    for (uint16_t i = 0; i < held; ++i) {
      const xbLockEntry& e = xbLockList.entries[i];
      const uint64_t e_end = uint64_t(e.offset) + e.length;
      if (e.handle == d->file && e_end > from && e.offset < next) {
        next = e.offset;
        past = e_end;
      }
    }
    if (next > from) {
      if (xbLockRegion(d->file, 0, static_cast<uint32_t>(from),
                       static_cast<uint32_t>(next - from)) < 0) {
        const int32_t rc = xbLastError;
        xbLastError = 0;
        GiveBackPieces(d, kept->pieces);
        kept->pieces = 0;
        return xbFail(rc);
      }
      ++kept->pieces;
    }
    from = past;
  }
  kept->taken = true;
  kept->lock_state = d->lock_state;
  kept->locks_held = d->locks_held;
  d->lock_state = kDbfLockFile;
  d->locks_held = 1;
  if (xbDbfRereadCount(d) >= 0) d->flags &= ~kDbfFlagCountStale;
  return xbLastError;
}

int32_t xbDbfUnlockFileKeeping(int32_t handle, const DbfKeptLocks& kept) {
  DbfControl* d = SelectShared(handle);
  // Gone already when something gave up every lock of the file meanwhile.
  if (!kept.taken || !d || d->lock_state != kDbfLockFile) return xbLastError;
  if (Settle(d) < 0 || GiveBackPieces(d, kept.pieces) < 0) return xbLastError;
  d->lock_state = kept.lock_state;
  d->locks_held = kept.locks_held;
  if (!(kept.lock_state & kDbfLockHeader)) d->flags |= kDbfFlagCountStale;
  return xbLastError;
}

int32_t xbDbfRecordLocked(uint32_t r) {
  const DbfControl* d = xbCurrentDbf;
  if (!d || r < 1) return 0;
  uint64_t off =
      static_cast<uint64_t>(d->header_length) + static_cast<uint64_t>(r - 1) * d->record_length;
  if (off > 0xFFFFFFFFull) return 0;
  return xbLockHeld(d->file, static_cast<uint32_t>(off), d->record_length);
}
