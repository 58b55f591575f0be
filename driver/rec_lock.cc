// HOLD, RELEASE, LOCK, UNLOCK, WATCH, NOMEMO and FLUSH.
#include <cstdlib>

#include "abi/runtime_errors.h"
#include "driver/intent.h"
#include "driver/lck.h"
#include "driver/rec_ops.h"
#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "values/cnv.h"

namespace {

// Handles the operations that hold, lock, watch and flush a FILE. HOLD and WATCH only leave
// settings in the control block for a later read, while LOCK, UNLOCK and FLUSH call the engine at
// once. LOCK takes data file, indexes and memo file in that order, and Unlock undoes it both for
// UNLOCK and after a failed LOCK.
ZrSlot Slot(const Drv_Call* call, int i) {
  return call->args != nullptr ? call->args[i] : 0;
}

// All three releases are tried whatever the others return; the data file's error is reported
// first, then the indexes', then the memo's.
int32_t Unlock(Drv_FCB* fcb) {
  int32_t rc = xbDbfUnlockAll(fcb->dbf_handle);
  int32_t ix = lck_UnlockIndexes(fcb);
  int32_t memo = lck_UnlockMemo(fcb);
  fcb->driver_flags = static_cast<uint16_t>(fcb->driver_flags & ~kDrvFileLocked);
  fcb->held_record = 0;  // the file's record locks went with it
  if (rc < 0) return rc;
  return ix < 0 ? ix : memo;
}

}  // namespace

int32_t rec_HoldHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  switch (call->operation) {
    case kOpHold:
      fcb->hold_argument = -1;
      fcb->hold_timeout = -1;
      return 0;
    case kOpHoldTimed: {
      int32_t s = static_cast<int32_t>(Slot(call, 0));
      // No seconds is one attempt, as HOLD without a time.
      fcb->hold_argument = s;
      // lck_HoldBegin reads 0 as no hold, so 0 must not be stored here: 5 stays 5, 0 becomes -1.
      fcb->hold_timeout = s > 0 ? s : -1;
      return 0;
    }
    default:
      lck_ReleaseHeld(fcb);
      // Also cancels a hold that no read has used yet.
      fcb->hold_timeout = 0;
      return 0;
  }
}

int32_t rec_LockHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  if (call->operation == kOpUnlock) return drv_TranslateError(fcb, Unlock(fcb));
  // While this flag is set, lck_HoldBegin takes no lock for a read.
  fcb->driver_flags |= kDrvFileLocked;
  int32_t rc = xbDbfLockFile(fcb->dbf_handle);
  if (rc >= 0) rc = lck_LockIndexes(fcb);
  if (rc >= 0) rc = lck_LockMemo(fcb);
  // Whoever locks the set finds it whole: what a dead station left is repaired under the locks.
  if (rc >= 0) rc = intent_Check(fcb);
  if (rc < 0) {
    // Gives back whatever was locked and clears the flag; rc keeps the first failure.
    Unlock(fcb);
    return drv_TranslateError(fcb, rc);
  }
  fcb->held_record = 0;  // the file lock took the place of the record lock
  return 0;
}

int32_t rec_FlagHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  if (call->operation == kOpNoMemo) {
    fcb->driver_flags |= kDrvSkipMemos;
    return 0;
  }
  uint32_t length = 0;
  uint16_t fields = 0;
  uint8_t* buffer = nullptr;
  int32_t rc = xbDbfRecordInfo(fcb->dbf_handle, &length, &fields, &buffer);
  if (rc < 0) return drv_TranslateError(fcb, rc);
  if (fcb->watch_copy == nullptr || static_cast<uint32_t>(fcb->watch_length) != length) {
    // At least one byte is requested, so that null can only mean lack of memory. On failure the
    // old copy and its length stay valid.
    void* p = std::realloc(fcb->watch_copy, length > 0 ? length : 1);
    if (p == nullptr) return kZrErrNoMemory;
    fcb->watch_copy = static_cast<char*>(p);
    fcb->watch_length = static_cast<int32_t>(length);
  }
  fcb->watch_source = reinterpret_cast<char*>(buffer);
  fcb->driver_flags |= kDrvWatchNext;
  return 0;
}

int32_t rec_FlushHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  int32_t rc = xbDbfFlush(fcb->dbf_handle);
  int32_t first = rc < 0 ? rc : 0;
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    Drv_KCB& k = fcb->keys[i];
    if (!(k.index_flags & kKcbIndexOpen) || (k.attributes & kKcbDynamicIndex)) continue;
    rc = xbNdxFlush(k.index_handle);
    // A failure does not stop the remaining indexes from being flushed; the first code is kept.
    if (rc < 0 && first == 0) first = rc;
  }
  return drv_TranslateError(fcb, rec_CommitWrites(first));
}
