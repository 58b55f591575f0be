// Writing records: ADD, APPEND, PUT, PUTPOINTER, DELETE and the duplicate check.
//
// A write that keeps indexes is all or nothing. The maintained indexes are locked from the
// duplicate check to the last insertion, so that no other process can take a unique value in
// between; every entry removed or inserted is logged, and a failure gives the indexes (and, for a
// put, the record) back as they were. An added record whose entries cannot all be made is marked
// deleted, which the indexes and every reader then pass over.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "abi/runtime_errors.h"
#include "driver/idx_upkeep.h"
#include "driver/rec_ops.h"
#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/values/xb_field.h"
#include "engine/xb_file.h"
#include "values/cnv.h"

namespace {

constexpr int32_t kRecordChanged = 89;
constexpr size_t kFieldValueRoom = 64;  // a converted field value, a memo's block number among them
                                        // // "Record Changed By Another Station"

ZrSlot Slot(const Drv_Call* call, int i) {
  return call->args != nullptr ? call->args[i] : 0;
}

// The locks of the maintained indexes for one write; the FILE's own LOCK is left alone.
class IndexLocks {
 public:
  explicit IndexLocks(Drv_FCB* fcb) : fcb_(fcb) {}
  IndexLocks(const IndexLocks&) = delete;
  IndexLocks& operator=(const IndexLocks&) = delete;
  int32_t Take() {
    for (int32_t i = 0; i < fcb_->key_count; ++i) {
      Drv_KCB& k = fcb_->keys[i];
      if (!cnv_Maintained(&k) || (k.index_flags & kKcbIndexLocked)) continue;
      int32_t rc = xbNdxLock(k.index_handle);
      if (rc < 0) return rc;
      taken_[i / 64] |= uint64_t{1} << (i % 64);
    }
    return 0;
  }
  ~IndexLocks() {
    for (int32_t i = 0; i < fcb_->key_count && i < kMaxKeys; ++i)
      if (taken_[i / 64] & (uint64_t{1} << (i % 64))) xbNdxUnlock(fcb_->keys[i].index_handle);
  }

 private:
  // A bit for every key a FILE may declare, and every key the runtime can count (in a byte).
  static constexpr int32_t kMaxKeys = 1024;
  static_assert(kMaxKeys >= kDrvMaxKeysOrMemos);
  static_assert(kMaxKeys > std::numeric_limits<decltype(RuntimeFile::key_count)>::max());
  Drv_FCB* fcb_;
  uint64_t taken_[kMaxKeys / 64] = {};
};

// Whether another record than `exclude` holds a unique key value of the runtime record; only
// `only` when given. A key whose value `exclude` keeps is not looked at, unless `every` (a
// recalled record needs its values free of stale entries too). 0 with *found, or a failure.
int32_t DuplicateCheck(Drv_FCB* fcb, int32_t exclude, Drv_KCB* only, int32_t purge, int32_t* found,
                       bool every = false) {
  *found = 0;
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    if (only != nullptr && k != only) continue;
    if (!cnv_Maintained(k) || (k->attributes & kKcbDuplicates)) continue;
    if (exclude > 0 && !every) {
      int32_t rc = xbDbfGo(fcb->dbf_handle, static_cast<uint32_t>(exclude));
      if (rc < 0) return rc;
      if (cnv_KeyChanged(fcb, k) == 0) continue;  // the record keeps its own value
    }
    int32_t holder = 0;
    int32_t rc = cnv_FindKeyHolder(fcb, k, &holder, purge);
    if (rc < 0) return rc;
    if (holder != 0 && holder != exclude) {
      *found = 1;
      return 0;
    }
  }
  return 0;
}

int32_t Duplicate(int32_t rc) {
  return rc == kNdxWarnDuplicate ? kZrErrNoDuplicates : rc;
}

int32_t Add(Drv_FCB* fcb) {
  IndexLocks locks(fcb);
  int32_t rc = locks.Take();
  if (rc < 0) return rc;
  int32_t found = 0;
  rc = DuplicateCheck(fcb, 0, nullptr, 1, &found);
  if (rc < 0) return rc;
  if (found) return kZrErrNoDuplicates;
  uint32_t before = 0;
  rc = xbDbfRecordCount(fcb->dbf_handle, &before);
  if (rc < 0) return rc;
  rc = cnv_StoreRecord(fcb, 0, kCnvAdd);
  if (rc != 0) {
    // A write that failed after the record was counted (the header, or the lock given back)
    // leaves it in the file: it goes the way of a record whose entries cannot be made. The
    // indexes are locked, so no other station of ours appended in between.
    uint32_t after = 0;
    if (xbDbfRecordCount(fcb->dbf_handle, &after) >= 0 && after == before + 1)
      xbDbfDelete(fcb->dbf_handle, after);
    fcb->current_record = 0;
    return rc;
  }
  CnvKeyLog log;
  rc = cnv_InsertKeys(fcb, kCnvAdd, &log);
  if (rc != 0) {
    cnv_UndoKeys(&log);
    xbDbfDelete(fcb->dbf_handle, static_cast<uint32_t>(fcb->current_record));
    fcb->current_record = 0;
    return Duplicate(rc);
  }
  return 0;
}

// Puts the runtime record over record r, which is locked.
int32_t PutLocked(Drv_FCB* fcb, int32_t r) {
  IndexLocks locks(fcb);
  int32_t rc = locks.Take();
  if (rc < 0) return rc;
  rc = xbDbfGo(fcb->dbf_handle, static_cast<uint32_t>(r));
  if (rc < 0) return rc;
  const bool recall = rc == kXbWarnNotActive && (fcb->driver_flags & kDrvShowDeleted);
  int32_t found = 0;
  rc = DuplicateCheck(fcb, r, nullptr, 1, &found, recall);
  if (rc < 0) return rc;
  if (found) return kZrErrNoDuplicates;
  fcb->current_record = r;
  rc = cnv_MarkChangedKeys(fcb);
  if (rc < 0) return rc;
  const bool changed = rc > 0;
  // The memos are written over record r's own blocks, not over those of the record read last.
  for (int32_t i = 0; i < fcb->memo_count; ++i) {
    Drv_MCB* m = &fcb->memos[i];
    if (m->dbf_field < 0) continue;
    uint8_t value[kFieldValueRoom] = {};
    uint32_t block = 0;
    if (xbGetField(fcb->dbf_handle, static_cast<int16_t>(m->dbf_field), value) >= 0)
      std::memcpy(&block, value, sizeof block);
    m->block = block;
  }
  // The record as it is on disk, to give back when its new entries cannot all be made.
  uint32_t length = 0;
  uint16_t fields = 0;
  uint8_t* buffer = nullptr;
  rc = xbDbfRecordInfo(fcb->dbf_handle, &length, &fields, &buffer);
  if (rc < 0 || buffer == nullptr) return rc < 0 ? rc : kXbNullParameter;
  char* old = static_cast<char*>(std::malloc(length));
  if (old == nullptr) return kZrErrNoMemory;
  std::memcpy(old, buffer, length);
  CnvKeyLog log;
  rc = cnv_RemoveOldKeys(fcb, 1, &log);
  // A failed store may still have written the record (a later write of the same store failed):
  // from here on a failure writes the record as it was back.
  const bool stored = rc == 0;
  if (rc == 0) rc = cnv_StoreRecord(fcb, r, kCnvPut);
  if (rc == 0 && recall) {
    rc = xbDbfRecall(fcb->dbf_handle, static_cast<uint32_t>(r));
    if (rc >= 0) rc = cnv_InsertKeys(fcb, kCnvRecall, &log);
  } else if (rc == 0 && changed) {
    rc = cnv_InsertKeys(fcb, kCnvPut, &log);
  }
  if (rc != 0) {
    cnv_UndoKeys(&log);
    if (stored && xbDbfRecordInfo(fcb->dbf_handle, &length, &fields, &buffer) >= 0 &&
        buffer != nullptr) {
      std::memcpy(buffer, old, length);
      uint32_t number = static_cast<uint32_t>(r);
      xbDbfPut(fcb->dbf_handle, &number, kDbfPutUpdate);
    }
  }
  std::free(old);
  fcb->current_record = r;
  return Duplicate(rc);
}

}  // namespace

// A shared open's files are written through without a commit of each write (kXbModeCommitAtEnd):
// the record, its memos and every index entry of one operation become durable together here,
// after the locks are given back, so other stations wait for no disk while this one commits.
int32_t rec_CommitWrites(Drv_FCB* fcb, int32_t rc) {
  (void)fcb;
  int32_t committed = xbCommitPending();
  return rc == 0 && committed < 0 ? committed : rc;
}

int32_t rec_AddHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  fcb->driver_flags |= kDrvMemosLoaded;  // the memos of the runtime are the record's
  int32_t rc = call->operation == kOpAppend ? cnv_StoreRecord(fcb, 0, kCnvAdd) : Add(fcb);
  return drv_TranslateError(fcb, rec_CommitWrites(fcb, rc));
}

int32_t rec_PutHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  int32_t r =
      call->operation == kOpPutPointer ? static_cast<int32_t>(Slot(call, 0)) : fcb->current_record;
  uint32_t count = 0;
  int32_t rc = xbDbfRecordCount(fcb->dbf_handle, &count);
  if (rc < 0) return drv_TranslateError(fcb, rc);
  if (r <= 0 || static_cast<uint32_t>(r) > count) {
    fcb->watch_record = 0;
    return kZrErrRecordNotFound;
  }
  // Under LOCK the file lock covers the record (a record lock would give it up), and a held
  // record's own lock covers its put and stays the hold's. Any other record is locked for the
  // put alone, beside the hold.
  bool taken = false;
  if (!(fcb->driver_flags & kDrvFileLocked) &&
      xbDbfLockRecordAlso(fcb->dbf_handle, static_cast<uint32_t>(r), &taken) < 0) {
    fcb->watch_record = 0;
    return kZrErrAccessDenied;
  }
  // The watch is checked under the lock, so no other station can change the record after it.
  if (fcb->watch_record != 0 && fcb->watch_record == r) {
    fcb->watch_record = 0;
    uint32_t length = 0;
    uint16_t fields = 0;
    uint8_t* buffer = nullptr;
    rc = xbDbfGo(fcb->dbf_handle, static_cast<uint32_t>(r));
    if (rc >= 0) rc = xbDbfRecordInfo(fcb->dbf_handle, &length, &fields, &buffer);
    if (rc < 0 || buffer == nullptr || fcb->watch_copy == nullptr ||
        static_cast<uint32_t>(fcb->watch_length) != length ||
        std::memcmp(buffer, fcb->watch_copy, length) != 0)
      rc = kRecordChanged;
    else
      rc = 0;
  }
  fcb->watch_record = 0;
  if (rc == 0) rc = PutLocked(fcb, r);
  if (taken) xbDbfUnlockRecord(fcb->dbf_handle, static_cast<uint32_t>(r));
  return drv_TranslateError(fcb, rec_CommitWrites(fcb, rc));
}

int32_t rec_DeleteHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  if (fcb->current_record <= 0) return kZrErrRecordNotFound;
  int32_t rc = xbDbfDelete(fcb->dbf_handle, static_cast<uint32_t>(fcb->current_record));
  return drv_TranslateError(fcb, rec_CommitWrites(fcb, rc));
}

int32_t rec_DuplicateHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  Drv_KCB* only = nullptr;
  if (call->operation == kOpDuplicateKey) {
    if (call->kcb == nullptr) return kZrErrBadDeclaration;
    only = call->kcb;
  }
  int32_t exclude = (fcb->status & kStatusCurrent) ? fcb->current_record : 0;
  int32_t found = 0;
  int32_t rc = DuplicateCheck(fcb, exclude, only, 0, &found);
  call->ret = found;
  return drv_TranslateError(fcb, rc);
}
