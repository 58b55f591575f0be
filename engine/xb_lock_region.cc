// The lock primitive and the process-wide list of the byte-range locks the engine holds. Every
// engine lock is taken here, so the list mirrors the system's locks and the lock code above asks
// the list (xbLockHeld) instead of the system.
#include <cstdint>

#include "engine/xb_file.h"

xbLockListT xbLockList = {nullptr, 0, 0};
int32_t xbLockRetries = 0;

namespace {

// The pause between attempts, in milliseconds; never taken while xbLockRetries is 0.
constexpr uint32_t kLockRetryPauseMs = 1000;

void AppendLock(PlatHandle h, uint32_t offset, uint32_t length) {
  if (!xbLockList.entries || xbLockList.count >= xbLockList.capacity) return;
  xbLockList.entries[xbLockList.count++] = xbLockEntry{offset, length, h};
}

void RemoveLock(PlatHandle h, uint32_t offset, uint32_t length) {
  for (uint16_t i = 0; i < xbLockList.count; ++i) {
    const xbLockEntry& e = xbLockList.entries[i];
    if (e.offset == offset && e.handle == h && e.length == length) {
      // Later entries keep their order: they are released in the order they were taken.
      for (uint16_t j = i; j + 1 < xbLockList.count; ++j)
        xbLockList.entries[j] = xbLockList.entries[j + 1];
      --xbLockList.count;
      return;
    }
  }
}

}  // namespace

int32_t xbLockRegion(PlatHandle h, int unlock, uint32_t offset, uint32_t length) {
  if (!unlock && xbLockList.count >= xbLockList.capacity) {
    return xbFail(kXbLockListOverflow);
  }
  int32_t before = xbLastError;
  xbLastError = kXbOk;
  if (xbFileSeek(h, offset) < 0) return xbLastError;
  xbLastError = before;
  if (int32_t fault = xbFileFaultDue(kXbFaultLock)) return xbFail(fault);

  bool done = unlock ? plat_UnlockFile(h, offset, length) : plat_LockFile(h, offset, length);
  // A refused unlock is not retried: waiting cannot make a region this handle lacks appear.
  for (int32_t attempt = 0; !done && !unlock && attempt < xbLockRetries; ++attempt) {
    plat_Sleep(kLockRetryPauseMs);
    done = plat_LockFile(h, offset, length);
  }
  if (!done) {
    return xbFail(kXbLockNotObtained);
  }
  if (unlock)
    RemoveLock(h, offset, length);
  else
    AppendLock(h, offset, length);
  return xbLastError;
}

int32_t xbLockHeld(PlatHandle h, uint32_t offset, uint32_t length) {
  for (uint16_t i = 0; i < xbLockList.count; ++i) {
    const xbLockEntry& e = xbLockList.entries[i];
    if (e.offset == offset && e.length == length && e.handle == h) return 1;
  }
  return 0;
}
