// Positioning, sequential reads, reads by number and by key, counts and positions.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "abi/runtime_errors.h"
#include "driver/idx_upkeep.h"
#include "driver/lck.h"
#include "driver/rec_ops.h"
#include "engine/dbf.h"
#include "engine/ndx/ndx.h"

namespace {

constexpr double kLowestReal = -1.7976931348623101e+308;  // what a program stores for "lowest"

ZrSlot Slot(const Drv_Call* call, int i) {
  return call->args != nullptr ? call->args[i] : 0;
}

// The lock a read was refused is a record held elsewhere.
int32_t HeldElsewhere(int32_t rc) {
  return rc == kXbAccessDenied || rc == kXbLockViolation ? kZrErrRecordHeld : rc;
}

// Real components a program set to the lowest value stand for the lowest key: 0.0 in the index.
void NormaliseLowest(Drv_FCB* fcb, Drv_KCB* key) {
  if (!key->needs_low_value || key->component_flags == nullptr) return;
  for (int32_t i = 0; i < key->component_count; ++i) {
    Drv_FLD* f = key->components[i].field;
    if (f == nullptr || f->type != kZrTypeReal || key->component_flags[i] == 0) continue;
    double v = 0;
    std::memcpy(&v, fcb->record + f->offset, sizeof v);
    if (v == kLowestReal) {
      v = 0.0;
      std::memcpy(fcb->record + f->offset, &v, sizeof v);
    }
  }
}

// Reads record r into the runtime; with `want`, the record's key value for key must be it.
int32_t ReadNumber(Drv_FCB* fcb, int64_t r, Drv_KCB* key, const char* want) {
  uint32_t count = 0;
  int32_t rc = xbDbfRecordCount(fcb->dbf_handle, &count);
  if (rc < 0) return rc;
  if (r <= 0 || r > static_cast<int64_t>(count)) return kZrErrRecordNotFound;
  rc = xbDbfGo(fcb->dbf_handle, static_cast<uint32_t>(r));
  if (rc < 0) return HeldElsewhere(rc);
  if (rc == kXbWarnNotActive && !(fcb->driver_flags & kDrvShowDeleted)) return kZrErrRecordNotFound;
  if (want != nullptr) {
    char have[kNdxMaxKeyLength + 8];
    rc = cnv_RecordKeyValue(fcb, key, have);
    if (rc != 0) return rc;
    if (std::memcmp(have, want, cnv_KeyBytes(key)) != 0) return kZrErrRecordHeld;
  }
  rc = rec_Load(fcb, static_cast<int32_t>(r));
  if (rc != 0) {
    fcb->current_record = 0;
    return rc;
  }
  fcb->current_record = static_cast<int32_t>(r);
  // The next sequential read goes on from the record read, in the order in use.
  fcb->start_record = fcb->current_record;
  if (fcb->start_key != nullptr && rec_EnsureKeyBuffer(fcb, fcb->start_key))
    cnv_RecordKeyValue(fcb, fcb->start_key, fcb->start_key_value);
  return 0;
}

// A read under the hold asked for: the hold lock around the read, the record lock after it. A
// hold, skip-memos-once and the watch are each used up by the read, whatever came of it.
template <typename F>
int32_t HeldRead(Drv_FCB* fcb, F read) {
  const bool holding = fcb->hold_timeout != 0 && !(fcb->driver_flags & kDrvFileLocked);
  int32_t rc = lck_HoldBegin(fcb);
  if (rc == 0) {
    rc = HeldElsewhere(read());
    int32_t held = lck_HoldEnd(fcb, rc == 0);
    if (rc == 0) rc = held;
    const int32_t r = fcb->current_record;
    if (rc == 0 && holding && r > 0 && fcb->held_record == r) {
      // Another station may have changed the record between the read and the lock: the record
      // the program holds is the one read under the lock.
      int32_t again = xbDbfGo(fcb->dbf_handle, static_cast<uint32_t>(r));
      rc = again < 0 ? HeldElsewhere(again) : rec_Load(fcb, r);
    }
  }
  fcb->driver_flags = static_cast<uint16_t>(fcb->driver_flags & ~(kDrvSkipMemos | kDrvWatchNext));
  return rc;
}

// The operation the next sequential read goes on from, and the runtime's view of the last one.
void Record(Drv_FCB* fcb, int32_t operation) {
  fcb->move_operation = operation;
  fcb->last_operation = operation;
}

void Record(Drv_Call* call) {
  Record(call->fcb, call->operation);
}

}  // namespace

int32_t rec_SetHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  int32_t op = call->operation;
  Drv_KCB* key = call->kcb;
  bool keyed = op != kOpSetFile && op != kOpSetFilePointer && op != kOpReset;
  if (keyed && key == nullptr) return kZrErrBadDeclaration;
  if (keyed && !(key->index_flags & kKcbIndexOpen)) return kZrErrKeyNeedsBuild;
  if (keyed && !rec_EnsureKeyBuffer(fcb, key)) return kZrErrNoMemory;
  int32_t start = 0;
  switch (op) {
    case kOpSetFile:
      start = 1;
      break;
    case kOpSetFilePointer:
    case kOpSetKeyPointer:
    case kOpSetKeyKeyPointer:
      start = static_cast<int32_t>(Slot(call, 0));
      fcb->set_pointer = start;
      break;
    case kOpReset:
    case kOpResetKey: {
      start = rec_PositionNumber(call->s1);
      char text[16];
      int n = std::snprintf(text, sizeof text, "%" PRId32, start);
      fcb->reset_text = drv_ReplaceText(fcb->reset_text, text, n);
      fcb->reset_text_length = n;
      break;
    }
    default:
      break;
  }
  if (op == kOpSetFileKey) fcb->set_key = call->key;
  if (op == kOpSetFileKey || op == kOpSetKeyKey || op == kOpSetKeyKeyPointer) {
    if (op != kOpSetFileKey) NormaliseLowest(fcb, key);
    char* out = fcb->start_key_value;
    int32_t rc = cnv_BuildKeyValue(fcb, key, &out);
    if (rc != 0) return drv_TranslateError(fcb, rc);
  }
  fcb->start_record = start;
  fcb->start_key = keyed ? key : nullptr;
  // The order the program sees: SETFILEKEY positions by a key and reads in file order.
  fcb->current_key = keyed && op != kOpSetFileKey ? key : nullptr;
  Record(call);
  return 0;
}

int32_t rec_NextHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  int32_t d = call->operation == kOpPrevious ? -1 : +1;
  int32_t rc = HeldRead(fcb, [&] { return rec_Navigate(fcb, d, kRecRead); });
  Record(call);
  return drv_TranslateError(fcb, rc);
}

int32_t rec_SkipHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  int64_t n = static_cast<int32_t>(Slot(call, 0));
  int32_t d = n < 0 ? -1 : +1;
  int64_t times = n < 0 ? -n : n;
  int32_t rc = 0;
  // Only a move made counts: SKIP 0, or a SKIP whose first move fails, leaves the position alone.
  for (int64_t i = 0; i < times; ++i) {
    rc = rec_Navigate(fcb, d, kRecMove);
    if (rc != 0) break;
    Record(fcb, kOpSkip);
  }
  // Running out of records ends the skip where it stands; a failure of the files is reported.
  if (rc == kZrErrRecordNotAvailable) rc = 0;
  return drv_TranslateError(fcb, rc);
}

int32_t rec_EndHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  int32_t rc = rec_Navigate(fcb, call->operation == kOpBof ? -1 : +1, kRecTest);
  call->ret = rc != 0 ? 1 : 0;
  if (rc == kZrErrRecordNotAvailable) return 0;
  return drv_TranslateError(fcb, rc);
}

int32_t rec_GetHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  int64_t r = call->operation == kOpReget || call->operation == kOpRegetKey
                  ? rec_PositionNumber(call->s1)
                  : static_cast<int64_t>(static_cast<int32_t>(Slot(call, 0)));
  if (r <= 0) return kZrErrRecordNotFound;
  int32_t rc = HeldRead(fcb, [&] { return ReadNumber(fcb, r, nullptr, nullptr); });
  Record(call);
  return drv_TranslateError(fcb, rc);
}

int32_t rec_GetKeyHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  Drv_KCB* key = call->kcb;
  if (key == nullptr) return kZrErrBadDeclaration;
  if (!(key->index_flags & kKcbIndexOpen)) return kZrErrKeyNeedsBuild;
  char want[kNdxMaxKeyLength + 8];
  char* out = want;
  int32_t rc = cnv_BuildKeyValue(fcb, key, &out);
  if (rc != 0) return drv_TranslateError(fcb, rc);
  const uint32_t bytes = cnv_KeyBytes(key);
  // One hold around the whole look-up, the entries of deleted records passed over.
  rc = HeldRead(fcb, [&]() -> int32_t {
    char probe[kNdxMaxKeyLength + 8];
    std::memcpy(probe, want, bytes + 1);
    uint32_t record = 0;
    int32_t s = xbNdxSeekBytes(key->index_handle, probe, bytes, &record, kNdxSeekExact);
    if (s < 0) return s;
    if (s != 0) return kZrErrRecordNotFound;
    for (;;) {
      s = ReadNumber(fcb, record, key, want);
      if (s != kZrErrRecordNotFound) return s;
      s = xbNdxNext(key->index_handle, probe, &record);
      if (s != 0 || std::memcmp(probe, want, bytes) != 0) return kZrErrRecordNotFound;
    }
  });
  if (rc == 0) {
    fcb->start_key = key;
    fcb->current_key = key;
    if (rec_EnsureKeyBuffer(fcb, key)) std::memcpy(fcb->start_key_value, want, bytes + 1);
  }
  Record(call);
  return drv_TranslateError(fcb, rc);
}

int32_t rec_CountHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  uint32_t count = 0, length = 0;
  uint16_t fields = 0;
  uint8_t* buffer = nullptr;
  int32_t rc = xbDbfRecordCount(fcb->dbf_handle, &count);
  if (rc >= 0) rc = xbDbfRecordInfo(fcb->dbf_handle, &length, &fields, &buffer);
  if (rc < 0) {
    call->ret = 0;
    return drv_TranslateError(fcb, rc);
  }
  uint64_t bytes = static_cast<uint64_t>(count) * length;
  call->ret = bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
  return 0;
}

int32_t rec_PositionHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  char* text = drv_Scratch(fcb, 16);
  if (text == nullptr) return kZrErrNoMemory;
  int n = std::snprintf(text, 16, "%" PRId32, fcb->current_record);
  call->text = text;
  call->text_length = n < 0 ? 0 : n;
  return 0;
}
