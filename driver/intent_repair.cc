// The repair of a dead station's slot: its half-written index change rolled back, its ADD or PUT
// completed or undone by the record on disk (the protocol: driver/intent.cc).
//
// The repair works through the FILE's own handles where they have the file open for writing
// (their locks are then the FILE's, as its operation holds them) and opens the rest itself, shared
// with lock on demand and their journal in the dead slot. It takes every index lock it needs
// before it changes anything; one it cannot have (a living station is at work) fails the repair,
// which is then left for later. The record buffer of the FILE's data file is given back as it was.
#include <cstdlib>
#include <cstring>

#include "driver/file_ops.h"
#include "driver/idx_upkeep.h"
#include "driver/intent.h"
#include "engine/dbf.h"
#include "engine/intent.h"
#include "engine/ndx/ndx.h"
#include "engine/values/xb_expr.h"
#include "engine/xb_coding.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

namespace {

constexpr uint32_t kSharedMode = kXbModeShared | kXbModeLockOnDemand | kXbModeWriteThrough;
constexpr uint32_t kSelectorBits = 0xFF;
constexpr uint32_t kJournalIndexBytes = 4;
constexpr size_t kKeyRoom = kNdxMaxKeyLength + 8;

struct RepairIndex {
  int32_t handle = kXbNoHandle;
  bool own = false;     // opened here, closed at the end
  bool locked = false;  // locked here, unlocked at the end
  uint32_t key_bytes = 0;
  IntentHook hook{};
};

class Repair {
 public:
  Repair(Drv_FCB* fcb, XbIntentFile* file, int32_t slot) : fcb_(fcb), file_(file), slot_(slot) {}
  Repair(const Repair&) = delete;
  Repair& operator=(const Repair&) = delete;
  ~Repair();
  int32_t Run();

 private:
  int32_t OpenData();
  int32_t OpenIndexes();
  int32_t RollBackJournal();
  int32_t RepairAdd(uint32_t record, const uint8_t* image);
  int32_t RepairPut(uint32_t record, const uint8_t* old_image, const uint8_t* new_image);
  // The key of an image for index i, into out (key bytes and a NUL).
  int32_t KeyOf(const uint8_t* image, const RepairIndex& ix, char* out);
  int32_t Ensure(const RepairIndex& ix, const char* key, uint32_t record);
  // Reads record r; *present says it exists, *cur receives its bytes.
  int32_t Current(uint32_t record, bool* present);

  Drv_FCB* fcb_;
  XbIntentFile* file_;
  int32_t slot_;
  XbIntentSlot sections_{};
  IntentNames names_{};
  RepairIndex* indexes_ = nullptr;
  int32_t dbf_ = kXbNoHandle;
  bool own_dbf_ = false;
  uint8_t* buffer_ = nullptr;  // the data file's record buffer
  uint32_t length_ = 0;
  uint8_t* saved_ = nullptr;  // what the buffer held before
  uint8_t* cur_ = nullptr;    // the record on disk
};

Repair::~Repair() {
  for (int32_t i = 0; indexes_ != nullptr && i < names_.count; ++i) {
    RepairIndex& ix = indexes_[i];
    if (ix.handle == kXbNoHandle) continue;
    if (ix.locked) xbNdxUnlock(ix.handle);
    if (ix.own) {
      xbNdxSetJournal(ix.handle, nullptr, nullptr);
      xbNdxClose(ix.handle);
    }
  }
  std::free(indexes_);
  if (saved_ != nullptr && buffer_ != nullptr) std::memcpy(buffer_, saved_, length_);
  if (own_dbf_) xbDbfClose(dbf_);
  std::free(saved_);
  std::free(cur_);
  intent_FreeNames(&names_);
  xbIntentFreeSlot(&sections_);
}

int32_t Repair::OpenData() {
  if (fcb_->dbf_handle != kXbNoHandle && !(fcb_->open_flags & kXbModeReadOnly)) {
    dbf_ = fcb_->dbf_handle;
  } else {
    uint32_t selector = fcb_->dialect & kSelectorBits;
    int32_t rc = xbDbfOpen(&dbf_, fcb_->file_name, kSharedMode | (selector ? selector : 1));
    if (rc < 0) return rc;
    own_dbf_ = true;
  }
  uint16_t fields = 0;
  int32_t rc = xbDbfRecordInfo(dbf_, &length_, &fields, &buffer_);
  if (rc < 0 || buffer_ == nullptr) return rc < 0 ? rc : kXbInvalidHandleNumber;
  saved_ = static_cast<uint8_t*>(std::malloc(length_));
  cur_ = static_cast<uint8_t*>(std::malloc(length_));
  if (saved_ == nullptr || cur_ == nullptr) return kXbMemoryAllocationError;
  std::memcpy(saved_, buffer_, length_);
  return 0;
}

// Each index of the session: the FILE's handle of that file when it may write through it, else
// one of its own. An index that is gone, or refused as being changed (it is rebuilt, not
// repaired), is passed over.
int32_t Repair::OpenIndexes() {
  indexes_ = static_cast<RepairIndex*>(std::calloc(size_t(names_.count) + 1, sizeof(RepairIndex)));
  if (indexes_ == nullptr) return kXbMemoryAllocationError;
  // The keys are evaluated before any declared key of this FILE registered its functions.
  if (xbExprRegisterStandardFunctions() < 0) return kXbMemoryAllocationError;
  const bool writable = fcb_->dbf_handle != kXbNoHandle && !(fcb_->open_flags & kXbModeReadOnly);
  for (int32_t i = 0; i < names_.count; ++i) {
    RepairIndex& ix = indexes_[i];
    ix = RepairIndex{};
    for (int32_t k = 0; writable && k < fcb_->key_count && ix.handle == kXbNoHandle; ++k) {
      const Drv_KCB& key = fcb_->keys[k];
      if ((key.index_flags & kKcbIndexOpen) && key.index_file != nullptr &&
          intent_SameFile(key.index_file, names_.names[i]))
        ix.handle = key.index_handle;
    }
    if (ix.handle == kXbNoHandle) {
      int32_t h = kXbNoHandle;
      int32_t rc = xbNdxOpen(&h, names_.names[i], kSharedMode);
      if (rc == kXbFileNotFound || rc == kXbFileCorrupted) {
        xbLastError = 0;
        continue;
      }
      if (rc < 0) return rc;
      ix.handle = h;
      ix.own = true;
      xbNdxSetCollation(h, (names_.flags & kIntentSessionOem) ? kNdxCollateOem : kNdxCollateAnsi);
      ix.hook = IntentHook{file_, slot_, static_cast<uint32_t>(i), nullptr};
      xbNdxSetJournal(h, intent_JournalProc, &ix.hook);
    }
    NdxInfo info{};
    int32_t rc = xbNdxInfo(ix.handle, &info);
    if (rc < 0) return rc;
    ix.key_bytes = info.key_type == 'C' ? static_cast<uint32_t>(info.key_length) : 8;
    if (info.lock_state == 0 && (info.flags & kNdxInfoShared)) {
      if ((rc = xbNdxLock(ix.handle)) < 0) return rc;
      ix.locked = true;
    }
  }
  return 0;
}

// The index change the station died in the middle of is undone; the record is spent.
int32_t Repair::RollBackJournal() {
  if (sections_.journal == nullptr || sections_.journal_length <= kJournalIndexBytes) return 0;
  const uint32_t i = xbGetLe32(sections_.journal);
  if (i < static_cast<uint32_t>(names_.count) && indexes_[i].handle != kXbNoHandle) {
    int32_t rc = xbNdxRollBack(indexes_[i].handle, sections_.journal + kJournalIndexBytes,
                               sections_.journal_length - kJournalIndexBytes);
    // A record that is not whole was never acted on: its change wrote nothing yet.
    if (rc < 0 && rc != kXbFileCorrupted) return rc;
    xbLastError = 0;
  }
  return xbIntentJournal(file_, slot_, nullptr, 0);
}

int32_t Repair::KeyOf(const uint8_t* image, const RepairIndex& ix, char* out) {
  std::memcpy(buffer_, image, length_);
  char* key = nullptr;
  int32_t rc = xbNdxKeyOfRecord(dbf_, ix.handle, &key);
  if (rc < 0) return rc;
  std::memcpy(out, key, ix.key_bytes);
  out[ix.key_bytes] = '\0';
  xbFree(key);
  return 0;
}

// The entry is there afterwards (0), or a unique index holds the value for another record (211).
int32_t Repair::Ensure(const RepairIndex& ix, const char* key, uint32_t record) {
  int32_t rc = cnv_HasEntry(ix.handle, key, ix.key_bytes, record);
  if (rc != kNdxWarnNoPosition) return rc;
  return xbNdxAddKeyBytes(ix.handle, key, ix.key_bytes, record);
}

int32_t Repair::Current(uint32_t record, bool* present) {
  int32_t rc = xbDbfGo(dbf_, record);
  *present = rc >= 0;
  if (rc == kXbFilePointerRepositionFailed) return 0;
  if (rc < 0) return rc;
  std::memcpy(cur_, buffer_, length_);
  return 0;
}

bool SameFields(const uint8_t* a, const uint8_t* b, uint32_t length) {
  return length <= 1 || std::memcmp(a + 1, b + 1, length - 1) == 0;
}

int32_t Repair::RepairAdd(uint32_t record, const uint8_t* image) {
  bool present = false;
  int32_t rc = Current(record, &present);
  if (rc < 0) return rc;
  char key[kKeyRoom], held[kKeyRoom];
  if (present && SameFields(cur_, image, length_)) {
    // The record is in the file: the ADD is completed, unless a unique value went to another.
    bool taken = false;
    for (int32_t i = 0; i < names_.count && !taken; ++i) {
      const RepairIndex& ix = indexes_[i];
      if (ix.handle == kXbNoHandle) continue;
      if ((rc = KeyOf(image, ix, key)) < 0) return rc;
      rc = Ensure(ix, key, record);
      if (rc < 0) return rc;
      taken = rc == kNdxWarnDuplicate;
    }
    if (!taken) return 0;
    for (int32_t i = 0; i < names_.count; ++i) {
      const RepairIndex& ix = indexes_[i];
      if (ix.handle == kXbNoHandle) continue;
      if ((rc = KeyOf(image, ix, key)) < 0) return rc;
      if ((rc = cnv_RemoveEntry(ix.handle, key, ix.key_bytes, record)) < 0) return rc;
    }
    rc = xbDbfDelete(dbf_, record);
    return rc < 0 ? rc : 0;
  }
  // The record never reached the file: it leaves no entry. A record of another writer under the
  // number keeps the entry of its own key.
  for (int32_t i = 0; i < names_.count; ++i) {
    const RepairIndex& ix = indexes_[i];
    if (ix.handle == kXbNoHandle) continue;
    if ((rc = KeyOf(image, ix, key)) < 0) return rc;
    if (present) {
      if ((rc = KeyOf(cur_, ix, held)) < 0) return rc;
      if (std::memcmp(key, held, ix.key_bytes) == 0) continue;
    }
    if ((rc = cnv_RemoveEntry(ix.handle, key, ix.key_bytes, record)) < 0) return rc;
  }
  return 0;
}

int32_t Repair::RepairPut(uint32_t record, const uint8_t* old_image, const uint8_t* new_image) {
  bool present = false;
  int32_t rc = Current(record, &present);
  if (rc < 0 || !present) return rc;
  // The record decides: written (the PUT is completed), not written (it is undone), or holding
  // something else (its keys follow what it holds).
  const uint8_t* target = cur_;
  const uint8_t* others[2] = {old_image, new_image};
  if (SameFields(cur_, new_image, length_)) {
    target = new_image;
    others[1] = nullptr;
    if (cur_[0] != new_image[0]) {
      rc = new_image[0] == kDbfActive ? xbDbfRecall(dbf_, record) : xbDbfDelete(dbf_, record);
      if (rc < 0) return rc;
    }
  } else if (SameFields(cur_, old_image, length_)) {
    target = old_image;
    others[0] = new_image;
    others[1] = nullptr;
  }
  char key[kKeyRoom], other[kKeyRoom];
  for (int32_t i = 0; i < names_.count; ++i) {
    const RepairIndex& ix = indexes_[i];
    if (ix.handle == kXbNoHandle) continue;
    if ((rc = KeyOf(target, ix, key)) < 0) return rc;
    // A unique value another record holds stays its: the index holds the first of each value.
    if ((rc = Ensure(ix, key, record)) < 0) return rc;
    for (const uint8_t* o : others) {
      if (o == nullptr) continue;
      if ((rc = KeyOf(o, ix, other)) < 0) return rc;
      if (std::memcmp(key, other, ix.key_bytes) == 0) continue;
      if ((rc = cnv_RemoveEntry(ix.handle, other, ix.key_bytes, record)) < 0) return rc;
    }
  }
  return 0;
}

int32_t Repair::Run() {
  int32_t rc = xbIntentReadSlot(file_, slot_, &sections_);
  if (rc < 0) return rc;
  // A slot whose session cannot be read names nothing to repair.
  if (!intent_DecodeSession(fcb_->file_name, sections_.session, sections_.session_length, &names_))
    return 0;
  if (sections_.journal == nullptr && sections_.op == nullptr) return 0;
  if ((rc = OpenData()) < 0 || (rc = OpenIndexes()) < 0 || (rc = RollBackJournal()) < 0) return rc;
  if (sections_.op == nullptr || sections_.op_length < kIntentOpHead) return 0;
  const uint8_t* op = sections_.op;
  const uint32_t record = xbGetLe32(op + 4), length = xbGetLe32(op + 8);
  const uint32_t images = op[0] == kIntentPut ? 2 : 1;
  // A record of another layout is no operation on this file.
  if (length != length_ || sections_.op_length != kIntentOpHead + images * length) return 0;
  const uint8_t* first = op + kIntentOpHead;
  if (op[0] == kIntentAdd) return RepairAdd(record, first);
  if (op[0] == kIntentPut) return RepairPut(record, first, first + length);
  return 0;
}

}  // namespace

int32_t intent_Repair(Drv_FCB* fcb, XbIntentFile* file, int32_t slot) {
  int32_t saved = xbLastError;
  int32_t rc = 0;
  {
    Repair repair(fcb, file, slot);
    rc = repair.Run();
  }
  xbLastError = rc < 0 ? rc : saved;
  return rc;
}
