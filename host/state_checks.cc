// The runtime's bookkeeping around driver calls: which files are active, whether an operation may
// run in the file's present state, and the state an operation leaves (the runtime-kept status
// bits of the driver's Drv_FCB).
#include <initializer_list>
#include <mutex>
#include <vector>

#include "abi/control_blocks.h"
#include "abi/operations.h"
#include "host/zr_api.h"
#include "host/zr_services.h"

namespace {

// Guards the log below; every function here that touches the log takes this mutex first. As a
// function-local static it is built on first use, so a call during another file's static
// initialization still finds it ready.
std::mutex& ActivationLock() {
  static std::mutex m;
  return m;
}

std::vector<zr::Activation>& ActivationLog() {
  // Allocated once and never deleted, so a driver call made while static objects are being
  // destroyed at exit can still append to it.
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
  // An operation missing from this list passes drv_check_state on a closed file, so a new
  // operation that touches records has to be added here.
  return OneOf(op, {kOpAdd,           kOpBof,
                    kOpAppend,        kOpDelete,
                    kOpDuplicate,     kOpEmpty,
                    kOpEof,           kOpGetKey,
                    kOpGetPointer,    kOpGetKeyPointer,
                    kOpHold,          kOpHoldTimed,
                    kOpLock,          kOpLockTimed,
                    kOpNext,          kOpPointer,
                    kOpPointerKey,    kOpFlush,
                    kOpPut,           kOpPrevious,
                    kOpRecords,       kOpRecordsKey,
                    kOpRelease,       kOpSetFile,
                    kOpSetFileKey,    kOpSetFilePointer,
                    kOpSetKey,        kOpSetKeyKey,
                    kOpSetKeyPointer, kOpSetKeyKeyPointer,
                    kOpSkip,          kOpUnlock,
                    kOpBytes,         kOpPutPointer,
                    kOpDuplicateKey,  kOpWatch,
                    kOpPosition,      kOpPositionKey,
                    kOpReset,         kOpResetKey,
                    kOpNoMemo,        kOpReget,
                    kOpRegetKey,      kOpRecordsExceed});
}

bool IsRead(int32_t op) {
  return OneOf(op, {kOpGetKey, kOpGetPointer, kOpGetKeyPointer, kOpNext, kOpPrevious, kOpSkip,
                    kOpReget, kOpRegetKey});
}

bool IsPositioning(int32_t op) {
  // The range test depends on the numeric order of the operation codes: any code between the two
  // ends counts as positioning.
  return (op >= kOpSetFile && op <= kOpSetKeyKeyPointer) || op == kOpReset || op == kOpResetKey;
}

// Requests that apply to the next read only; drv_update_state drops all three after a read,
// whether it succeeded or failed.
constexpr uint32_t kPendingReadStates = kStatusWatchNext | kStatusHoldNext | kStatusHeldTimed;
// What a successful close or detach clears. Status bits outside this mask survive it.
constexpr uint32_t kOpenStates = kStatusOpen | kStatusCurrent | kStatusStream | kStatusLocked |
                                 kStatusWatching | kPendingReadStates;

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
  // A deactivation is appended as its own entry with mode 0 and the earlier activation stays, so
  // activating and then deactivating one file leaves two entries, in call order.
  ActivationLog().push_back(zr::Activation{file, false, 0});
}

int32_t drv_check_state(Drv_FCB* fcb, ZrSlot* args, int32_t operation, const char* text,
                        int32_t length) {
  (void)args, (void)text, (void)length;
  // Without a control block there is no state to test, so the operation is let through.
  if (fcb == nullptr) return 0;
  const bool open = (fcb->status & kStatusOpen) != 0;
  if ((operation == kOpOpen || operation == kOpOpenAlias) && open) return kZrErrFileOpen;
  if (!open && NeedsOpenFile(operation)) return kZrErrFileNotOpen;
  return 0;
}

// Works on a local copy of the status. A non-zero result leaves the bits as they were, except
// after a read, which changes them either way.
void drv_update_state(Drv_FCB* fcb, Drv_KCB* key, int32_t operation, int32_t result,
                      int32_t created) {
  (void)key, (void)created;
  if (fcb == nullptr) return;
  uint32_t s = fcb->status;
  const bool ok = result == 0;
  if (operation == kOpOpen || operation == kOpOpenAlias) {
    if (ok) s |= kStatusOpen;
  } else if (operation == kOpClose || operation == kOpDetach) {
    if (ok) s &= ~kOpenStates;
  } else if (IsRead(operation)) {
    if (ok) {
      s |= kStatusCurrent;
      // Must run before the pending bits are cleared below. Example: a Watch sets
      // kStatusWatchNext, the next good read turns it into kStatusWatching, and a second read
      // without a new Watch removes that again.
      if (s & kStatusWatchNext)
        s |= kStatusWatching;
      else
        s &= ~kStatusWatching;
    } else {
      // After a failed read no record counts as current, even if one did before.
      s &= ~(kStatusCurrent | kStatusWatching);
    }
    s &= ~kPendingReadStates;
  } else if (IsPositioning(operation)) {
    if (ok) s &= ~kStatusCurrent;
  } else {
    switch (operation) {
      case kOpAdd:
      case kOpAppend:
        if (ok) s |= kStatusCurrent;
        break;
      case kOpDelete:
        if (ok) s &= ~kStatusCurrent;
        break;
      case kOpHold:
        if (ok) s |= kStatusHoldNext;
        break;
      case kOpHoldTimed:
        if (ok) s |= kStatusHeldTimed;
        break;
      case kOpLock:
      case kOpLockTimed:
        if (ok) s |= kStatusLocked;
        break;
      case kOpFlush:
        if (ok) s &= ~kStatusStream;
        break;
      case kOpRelease:
        // Cancels a hold that no read has used yet; kStatusLocked is untouched, as only an unlock,
        // close or detach clears it.
        if (ok) s &= ~(kStatusHoldNext | kStatusHeldTimed);
        break;
      case kOpUnlock:
        if (ok) s &= ~kStatusLocked;
        break;
      case kOpWatch:
        if (ok) s |= kStatusWatchNext;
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
  // The copy is made before the lock is let go, so the caller's vector is unaffected by later
  // calls.
  return ActivationLog();
}

void ClearActivations() {
  std::lock_guard<std::mutex> hold(ActivationLock());
  ActivationLog().clear();
}

}  // namespace zr
