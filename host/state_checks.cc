// The runtime's bookkeeping around driver calls: which files are active, whether an operation may
// run in the file's present state, and the state an operation leaves (the runtime-kept status
// bits of the driver's Drv_FCB).
#include <initializer_list>
#include <mutex>
#include <vector>

#include "driver/drv_blocks.h"
#include "host/zr_api.h"
#include "host/zr_services.h"

namespace {

std::mutex& ActivationLock() {
  static std::mutex m;
  return m;
}

std::vector<zr::Activation>& ActivationLog() {
  static auto* log = new std::vector<zr::Activation>();
  return *log;
}

bool OneOf(int32_t op, std::initializer_list<int32_t> codes) {
  for (int32_t c : codes) {
    if (c == op) return true;
  }
  return false;
}

// Operations that need the file open: they read, write, position or lock records.
bool NeedsOpenFile(int32_t op) {
  return OneOf(op, {kZrOpAdd,           kZrOpBof,
                    kZrOpAppend,        kZrOpDelete,
                    kZrOpDuplicate,     kZrOpEmpty,
                    kZrOpEof,           kZrOpGetKey,
                    kZrOpGetPointer,    kZrOpGetKeyPointer,
                    kZrOpHold,          kZrOpHoldTimed,
                    kZrOpLock,          kZrOpLockTimed,
                    kZrOpNext,          kZrOpPointer,
                    kZrOpPointerKey,    kZrOpFlush,
                    kZrOpPut,           kZrOpPrevious,
                    kZrOpRecords,       kZrOpRecordsKey,
                    kZrOpRelease,       kZrOpSetFile,
                    kZrOpSetFileKey,    kZrOpSetFilePointer,
                    kZrOpSetKey,        kZrOpSetKeyKey,
                    kZrOpSetKeyPointer, kZrOpSetKeyKeyPointer,
                    kZrOpSkip,          kZrOpUnlock,
                    kZrOpBytes,         kZrOpPutPointer,
                    kZrOpDuplicateKey,  kZrOpWatch,
                    kZrOpPosition,      kZrOpPositionKey,
                    kZrOpReset,         kZrOpResetKey,
                    kZrOpNoMemo,        kZrOpReget,
                    kZrOpRegetKey,      kZrOpRecordsExceed});
}

bool IsRead(int32_t op) {
  return OneOf(op, {kZrOpGetKey, kZrOpGetPointer, kZrOpGetKeyPointer, kZrOpNext, kZrOpPrevious,
                    kZrOpSkip, kZrOpReget, kZrOpRegetKey});
}

bool IsPositioning(int32_t op) {
  return (op >= kZrOpSetFile && op <= kZrOpSetKeyKeyPointer) || op == kZrOpReset ||
         op == kZrOpResetKey;
}

constexpr uint32_t kPendingReadStates = kZrStatusWatchNext | kZrStatusHoldNext | kZrStatusHeldTimed;
constexpr uint32_t kOpenStates = kStatusOpen | kStatusCurrent | kZrStatusStream | kZrStatusLocked |
                                 kZrStatusWatching | kPendingReadStates;

}  // namespace

extern "C" {

void Zra$activate_drv(RuntimeFile* file, int32_t mode, int32_t a, int32_t b, int32_t c, int32_t d,
                      int32_t e) {
  (void)a, (void)b, (void)c, (void)d, (void)e;
  std::lock_guard<std::mutex> hold(ActivationLock());
  ActivationLog().push_back(zr::Activation{file, true, mode});
}

void Zra$deactivate_drv(RuntimeFile* file) {
  std::lock_guard<std::mutex> hold(ActivationLock());
  ActivationLog().push_back(zr::Activation{file, false, 0});
}

int32_t drv_check_state(Drv_FCB* fcb, ZrSlot* args, int32_t operation, const char* text,
                        int32_t length) {
  (void)args, (void)text, (void)length;
  if (fcb == nullptr) return 0;
  const bool open = (fcb->status & kStatusOpen) != 0;
  if ((operation == kZrOpOpen || operation == kZrOpOpen2) && open) return kZrErrFileOpen;
  if (!open && NeedsOpenFile(operation)) return kZrErrFileNotOpen;
  return 0;
}

void drv_update_state(Drv_FCB* fcb, Drv_KCB* key, int32_t operation, int32_t result,
                      int32_t created) {
  (void)key, (void)created;
  if (fcb == nullptr) return;
  uint32_t s = fcb->status;
  const bool ok = result == 0;
  if (operation == kZrOpOpen || operation == kZrOpOpen2) {
    if (ok) s |= kStatusOpen;
  } else if (operation == kZrOpClose || operation == kZrOpDetach) {
    if (ok) s &= ~kOpenStates;
  } else if (IsRead(operation)) {
    if (ok) {
      s |= kStatusCurrent;
      if (s & kZrStatusWatchNext)
        s |= kZrStatusWatching;
      else
        s &= ~kZrStatusWatching;
    } else {
      s &= ~(kStatusCurrent | kZrStatusWatching);
    }
    s &= ~kPendingReadStates;
  } else if (IsPositioning(operation)) {
    if (ok) s &= ~kStatusCurrent;
  } else {
    switch (operation) {
      case kZrOpAdd:
      case kZrOpAppend:
        if (ok) s |= kStatusCurrent;
        break;
      case kZrOpDelete:
        if (ok) s &= ~kStatusCurrent;
        break;
      case kZrOpHold:
        if (ok) s |= kZrStatusHoldNext;
        break;
      case kZrOpHoldTimed:
        if (ok) s |= kZrStatusHeldTimed;
        break;
      case kZrOpLock:
      case kZrOpLockTimed:
        if (ok) s |= kZrStatusLocked;
        break;
      case kZrOpFlush:
        if (ok) s &= ~kZrStatusStream;
        break;
      case kZrOpRelease:
        if (ok) s &= ~(kZrStatusHoldNext | kZrStatusHeldTimed);
        break;
      case kZrOpUnlock:
        if (ok) s &= ~kZrStatusLocked;
        break;
      case kZrOpWatch:
        if (ok) s |= kZrStatusWatchNext;
        break;
      default:
        break;
    }
  }
  fcb->status = s;
}

}  // extern "C"

namespace zr {

std::vector<Activation> Activations() {
  std::lock_guard<std::mutex> hold(ActivationLock());
  return ActivationLog();
}

void ClearActivations() {
  std::lock_guard<std::mutex> hold(ActivationLock());
  ActivationLog().clear();
}

}  // namespace zr
