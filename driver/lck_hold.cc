// HOLD for the record operations: the timed hold of the record that a read returns.
//
// A held read takes the data file's header lock before the read, so that no other process appends
// or holds in between, and trades it for the lock of the record read afterwards, both within the
// hold's wait. A hold is used up by one read; a read without a hold gives up the held record.
#include <cstdint>

#include "abi/runtime_errors.h"
#include "driver/lck.h"
#include "engine/dbf.h"
#include "engine/xb_handles.h"
#include "platform/platform.h"

namespace {

// The longest wait whose deadline still fits the clock's range without wrapping.
constexpr int32_t kMaxHoldSeconds = 0x7FFFFFFF / kPlatClocksPerSec / 2;
// Between attempts: short against a hold's seconds, long enough not to spin a processor.
constexpr uint32_t kRetryPauseMs = 10;

bool Passed(int32_t deadline) {
  // Differences, not plain comparisons, so that a clock passing its wrap point ends no wait early
  // and makes none last for ever.
  return static_cast<int32_t>(static_cast<uint32_t>(deadline) -
                              static_cast<uint32_t>(plat_Clock())) <= 0;
}

// Repeats `attempt` until it succeeds or the deadline has passed; always at least one attempt.
template <typename F>
bool Retry(int32_t deadline, F attempt) {
  for (;;) {
    if (attempt() >= 0) return true;
    if (Passed(deadline)) return false;
    plat_Sleep(kRetryPauseMs);
  }
}

}  // namespace

int32_t lck_HoldBegin(Drv_FCB* fcb) {
  if (fcb->hold_timeout == 0 || (fcb->driver_flags & kDrvFileLocked)) return 0;
  int32_t wait = fcb->hold_timeout;
  // HOLD without a time (-1) makes a single attempt.
  int32_t span =
      wait < 0 ? 0 : (wait > kMaxHoldSeconds ? kMaxHoldSeconds : wait) * kPlatClocksPerSec;
  int32_t deadline =
      static_cast<int32_t>(static_cast<uint32_t>(plat_Clock()) + static_cast<uint32_t>(span));
  // While the read runs, the hold timeout holds the deadline for the second half.
  fcb->hold_timeout = deadline == 0 ? 1 : deadline;
  const int32_t dbf = fcb->dbf_handle;
  if (!Retry(fcb->hold_timeout, [dbf] { return xbDbfLockHeader(dbf); })) {
    fcb->hold_timeout = 0;  // used up: a deadline must never be taken for seconds later
    return kZrErrRecordHeld;
  }
  fcb->driver_flags |= kDrvHoldLock;
  return 0;
}

int32_t lck_HoldEnd(Drv_FCB* fcb, int32_t read_succeeded) {
  int32_t result = 0;
  if (fcb->driver_flags & kDrvHoldLock) {
    fcb->driver_flags &= static_cast<uint16_t>(~kDrvHoldLock);
    const int32_t dbf = fcb->dbf_handle;
    xbDbfUnlockHeader(dbf);
    if (read_succeeded) {
      uint32_t record = static_cast<uint32_t>(fcb->current_record);
      // Holding a record gives up the one held before; the record held already keeps its lock,
      // with no moment in which another station could take it.
      const bool again = fcb->held_record != 0 && fcb->current_record == fcb->held_record;
      auto lock = [dbf, record, again] {
        return again ? xbDbfLockRecordAlso(dbf, record, nullptr) : xbDbfLockRecord(dbf, record);
      };
      if (Retry(fcb->hold_timeout, lock)) {
        fcb->held_record = fcb->current_record;
      } else {
        // The attempt gave up every lock of the file first: the earlier hold is gone too.
        fcb->held_record = 0;
        result = kZrErrRecordHeld;
      }
    }
  } else {
    lck_ReleaseHeld(fcb);
  }
  fcb->hold_timeout = 0;
  return result;
}

int32_t lck_ReleaseHeld(Drv_FCB* fcb) {
  if (fcb->held_record == 0) return 0;
  int32_t rc = xbDbfUnlockRecord(fcb->dbf_handle, static_cast<uint32_t>(fcb->held_record));
  fcb->held_record = 0;
  return rc < 0 ? rc : 0;
}
