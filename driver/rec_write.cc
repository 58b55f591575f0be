// Writing records: ADD, APPEND, PUT, PUTPOINTER, DELETE and the duplicate check.
//
// A write that keeps indexes is all or nothing. The maintained indexes are locked from the
// duplicate check to the last insertion, so that no other process can take a unique value in
// between; every entry removed or inserted is logged, and a failure gives the indexes (and, for a
// put, the record) back as they were. An added record whose entries cannot all be made is marked
// deleted, which the indexes and every reader then pass over.
//
// A write is whole after a kill too. A shared writer repairs what dead stations left before it
// changes anything, and writes the record of its ADD or PUT into its intent slot before its first
// change (driver/intent.cc); a writer that holds the set alone puts the changing mark on every
// maintained index before its first change of the data file. A PUT writes a memo whose text
// changed as a new memo, so that the record names a whole memo before and after.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "abi/runtime_errors.h"
#include "driver/idx_upkeep.h"
#include "driver/intent.h"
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

// A writer alone with the set marks every maintained index before the data file changes, so
// that a death before the index does leaves an index that OPEN refuses until BUILD. A shared
// index carries no mark (its writer's intent record covers it).
int32_t MarkForChange(Drv_FCB* fcb) {
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    const Drv_KCB& k = fcb->keys[i];
    if (!cnv_Maintained(&k)) continue;
    int32_t rc = xbNdxMarkChanging(k.index_handle);
    if (rc < 0) return rc;
  }
  return 0;
}

// The record buffer of the data file, its length.
int32_t RecordBuffer(Drv_FCB* fcb, uint8_t** buffer, uint32_t* length) {
  uint16_t fields = 0;
  *buffer = nullptr;
  int32_t rc = xbDbfRecordInfo(fcb->dbf_handle, length, &fields, buffer);
  if (rc < 0) return rc;
  return *buffer == nullptr ? kXbNullParameter : 0;
}

// The intent record of an ADD: the number the record will have, fixed by the header lock the
// caller holds from here to the append, and the record as it will be written.
int32_t BeginAdd(Drv_FCB* fcb) {
  uint32_t count = 0, length = 0;
  int32_t rc = xbDbfRecordCount(fcb->dbf_handle, &count);
  if (rc < 0) return rc;
  uint8_t* buffer = nullptr;
  if (RecordBuffer(fcb, &buffer, &length) != 0) return kXbInvalidHandleNumber;
  uint8_t* image = static_cast<uint8_t*>(std::malloc(length));
  if (image == nullptr) return kZrErrNoMemory;
  std::memcpy(image, buffer, length);
  image[0] = kDbfActive;
  rc = intent_BeginAdd(fcb, count + 1, image, length);
  std::free(image);
  return rc;
}

// The record appended, and its number the current record.
int32_t Append(Drv_FCB* fcb) {
  uint32_t number = 0;
  int32_t rc = xbDbfPut(fcb->dbf_handle, &number, kDbfPutAppend);
  if (rc < 0) return rc;
  fcb->current_record = static_cast<int32_t>(number);
  return 0;
}

// Stores the runtime record as a new record: with an intent record between the build and the
// append when the FILE keeps a session.
int32_t StoreNew(Drv_FCB* fcb) {
  int32_t rc = cnv_BuildRecord(fcb, kCnvAdd);
  if (rc != 0) return rc;
  if (intent_Active(fcb)) {
    DbfInfo info{};
    if ((rc = xbDbfInfo(fcb->dbf_handle, &info)) < 0) return rc;
    const bool header_held = (info.lock_state & kDbfLockHeader) != 0;
    if (!header_held && (rc = xbDbfLockHeader(fcb->dbf_handle)) < 0) return rc;
    rc = BeginAdd(fcb);
    if (rc >= 0) rc = Append(fcb);
    if (!header_held) {
      int32_t unlocked = xbDbfUnlockHeader(fcb->dbf_handle);
      if (rc >= 0 && unlocked < 0) rc = unlocked;
    }
    return rc;
  }
  return Append(fcb);
}

int32_t Add(Drv_FCB* fcb) {
  IndexLocks locks(fcb);
  int32_t rc = locks.Take();
  if (rc < 0) return rc;
  if ((rc = intent_Check(fcb)) < 0) return rc;
  int32_t found = 0;
  rc = DuplicateCheck(fcb, 0, nullptr, 1, &found);
  if (rc < 0) return rc;
  if (found) return kZrErrNoDuplicates;
  if ((rc = MarkForChange(fcb)) < 0) return rc;
  uint32_t before = 0;
  rc = xbDbfRecordCount(fcb->dbf_handle, &before);
  if (rc < 0) return rc;
  rc = StoreNew(fcb);
  if (rc != 0) {
    // A write that failed after the record was counted (the header, or the lock given back)
    // leaves it in the file: it goes the way of a record whose entries cannot be made. The
    // indexes are locked, so no other station of ours appended in between.
    uint32_t after = 0;
    if (xbDbfRecordCount(fcb->dbf_handle, &after) >= 0 && after == before + 1)
      xbDbfDelete(fcb->dbf_handle, after);
    fcb->current_record = 0;
    intent_End(fcb);
    return rc;
  }
  CnvKeyLog log;
  rc = cnv_InsertKeys(fcb, kCnvAdd, &log);
  if (rc != 0) {
    cnv_UndoKeys(&log);
    xbDbfDelete(fcb->dbf_handle, static_cast<uint32_t>(fcb->current_record));
    fcb->current_record = 0;
    intent_End(fcb);
    return Duplicate(rc);
  }
  intent_End(fcb);
  return 0;
}

// Puts the runtime record over record r, which is locked.
int32_t PutLocked(Drv_FCB* fcb, int32_t r) {
  IndexLocks locks(fcb);
  int32_t rc = locks.Take();
  if (rc < 0) return rc;
  if ((rc = intent_Check(fcb)) < 0) return rc;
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
  if ((rc = MarkForChange(fcb)) < 0) return rc;
  // The record as it is on disk, to give back when its new entries cannot all be made, and the
  // record as it will be (its memos written), for the intent record.
  uint32_t length = 0;
  uint8_t* buffer = nullptr;
  if ((rc = RecordBuffer(fcb, &buffer, &length)) != 0) return rc;
  uint8_t* old = static_cast<uint8_t*>(std::malloc(2 * size_t(length)));
  if (old == nullptr) return kZrErrNoMemory;
  uint8_t* now = old + length;
  std::memcpy(old, buffer, length);
  rc = cnv_BuildRecord(fcb, kCnvPut | kCnvNewMemos);
  if (rc == 0) {
    std::memcpy(now, buffer, length);
    if (recall) now[0] = kDbfActive;
    rc = intent_BeginPut(fcb, static_cast<uint32_t>(r), old, now, length);
  }
  if (rc != 0) {
    std::free(old);
    intent_End(fcb);
    return rc;
  }
  // The old entries go by the record as it was.
  std::memcpy(buffer, old, length);
  CnvKeyLog log;
  rc = cnv_RemoveOldKeys(fcb, 1, &log);
  // A failed store may still have written the record (a later write of the same store failed):
  // from here on a failure writes the record as it was back.
  const bool stored = rc == 0;
  if (rc == 0) {
    std::memcpy(buffer + 1, now + 1, length - 1);
    uint32_t number = static_cast<uint32_t>(r);
    rc = xbDbfPut(fcb->dbf_handle, &number, kDbfPutUpdate);
    if (rc >= 0) rc = 0;
  }
  if (rc == 0 && recall) {
    rc = xbDbfRecall(fcb->dbf_handle, static_cast<uint32_t>(r));
    if (rc >= 0) rc = cnv_InsertKeys(fcb, kCnvRecall, &log);
  } else if (rc == 0 && changed) {
    rc = cnv_InsertKeys(fcb, kCnvPut, &log);
  }
  if (rc != 0) {
    cnv_UndoKeys(&log);
    if (stored && RecordBuffer(fcb, &buffer, &length) == 0) {
      std::memcpy(buffer, old, length);
      uint32_t number = static_cast<uint32_t>(r);
      xbDbfPut(fcb->dbf_handle, &number, kDbfPutUpdate);
    }
  }
  std::free(old);
  intent_End(fcb);
  fcb->current_record = r;
  return Duplicate(rc);
}

}  // namespace

// A shared open's files are written through without a commit of each write (kXbModeCommitAtEnd):
// the record, its memos and every index entry of one operation become durable together here,
// after the locks are given back, so other stations wait for no disk while this one commits.
int32_t rec_CommitWrites(int32_t rc) {
  int32_t committed = xbCommitPending();
  return rc == 0 && committed < 0 ? committed : rc;
}

int32_t rec_AddHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  fcb->driver_flags |= kDrvMemosLoaded;  // the memos of the runtime are the record's
  int32_t rc = 0;
  if (call->operation == kOpAppend) {
    rc = intent_Check(fcb);
    if (rc == 0) rc = cnv_StoreRecord(fcb, 0, kCnvAdd);
  } else {
    rc = Add(fcb);
  }
  return drv_TranslateError(fcb, rec_CommitWrites(rc));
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
  return drv_TranslateError(fcb, rec_CommitWrites(rc));
}

int32_t rec_DeleteHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  if (fcb->current_record <= 0) return kZrErrRecordNotFound;
  // One write of the deletion flag: whole after a kill, but not before what a dead station left.
  int32_t rc = intent_Check(fcb);
  if (rc == 0) rc = xbDbfDelete(fcb->dbf_handle, static_cast<uint32_t>(fcb->current_record));
  return drv_TranslateError(fcb, rec_CommitWrites(rc));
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
