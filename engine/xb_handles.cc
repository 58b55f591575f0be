// The engine's handle table, the close procedures by kind, and engine start-up and shut-down.
#include "engine/xb_handles.h"

#include <cstdint>

#include "engine/dbf_control.h"
#include "engine/memo_control.h"
#include "engine/ndx/ndx_control.h"
#include "engine/ndx/ndx_internal.h"

xbHandleTableT xbHandleTable = {nullptr, 0, 0};
DbfControl* xbCurrentDbf = nullptr;
MemoControl* xbCurrentMemo = nullptr;
xbCloseProc xbCloseHandlers[kXbCloseHandlerCount] = {};
int32_t xbEngineUsers = 0;
int32_t xbDateFormat = 2;
void (*xbExprShutdownHook)() = nullptr;

namespace {

// Handles the driver keeps back from the table's size, as every caller's count expects.
constexpr int32_t kReservedHandles = 5;
// The lock list holds two entries per slot in a 16-bit count.
constexpr int32_t kMaxSlots = 0x7FFF;
constexpr int32_t kFirstDateFormat = 2;
constexpr int32_t kLastDateFormat = 19;
constexpr uint32_t kSlotMask = 0xFFFF;  // index handles carry a tag number above it

size_t BlockSize(uint8_t kind) {
  switch (kind) {
    case kXbKindDbf:
      return sizeof(DbfControl);
    case kXbKindMemo:
      return sizeof(MemoControl);
    case kXbKindIndex:
      return sizeof(NdxControl);
    default:
      return 0;
  }
}

// The slot a handle names, or -1. Only index handles carry a tag in their upper half.
int32_t SlotOf(int32_t handle, uint8_t kind) {
  if (handle < 0) return -1;
  uint32_t slot = static_cast<uint32_t>(handle);
  if (kind == kXbKindIndex) slot &= kSlotMask;
  if (!xbHandleTable.slots || slot >= xbHandleTable.count) return -1;
  return static_cast<int32_t>(slot);
}

void FreeSlot(int32_t slot) {
  xbHandleEntry& e = xbHandleTable.slots[slot];
  if (e.kind == kXbKindFree) return;
  if (xbCurrentDbf == e.block) xbCurrentDbf = nullptr;
  if (xbCurrentMemo == e.block) xbCurrentMemo = nullptr;
  xbFree(e.block);
  e.block = nullptr;
  e.kind = kXbKindFree;
  if (xbHandleTable.in_use) --xbHandleTable.in_use;
}

// A file whose close failed (a write-back the disk refused keeps it open) is let go without
// writing: its system handle closed and what its block owns freed.
void Discard(uint8_t kind, void* block) {
  switch (kind) {
    case kXbKindDbf: {
      DbfControl* d = static_cast<DbfControl*>(block);
      if (d->file != kPlatInvalidHandle) xbFileClose(d->file);
      d->file = kPlatInvalidHandle;
      xbDbfFreeMembers(d);
      break;
    }
    case kXbKindIndex:
      ndx_FreeControl(static_cast<NdxControl*>(block));
      break;
    default:
      break;
  }
}

// Closes every open file through its kind's close procedure; a slot whose procedure is missing or
// leaves it in use is discarded and freed here, so nothing it holds outlives the table.
void CloseAll() {
  for (uint16_t slot = 0; xbHandleTable.slots && slot < xbHandleTable.count; ++slot) {
    uint8_t kind = xbHandleTable.slots[slot].kind;
    if (kind == kXbKindFree) continue;
    if (kind < kXbCloseHandlerCount && xbCloseHandlers[kind]) {
      xbLastError = kXbOk;
      xbCloseHandlers[kind](slot);
    }
    if (xbHandleTable.slots && slot < xbHandleTable.count &&
        xbHandleTable.slots[slot].kind != kXbKindFree) {
      Discard(xbHandleTable.slots[slot].kind, xbHandleTable.slots[slot].block);
      FreeSlot(slot);
    }
  }
}

void FreeTables() {
  xbFree(xbHandleTable.slots);
  xbHandleTable = {nullptr, 0, 0};
  xbFree(xbLockList.entries);
  xbLockList = {nullptr, 0, 0};
  xbCurrentDbf = nullptr;
  xbCurrentMemo = nullptr;
}

}  // namespace

int32_t xbEngineStart(int32_t handle_count, uint32_t options) {
  // A second start-up closes what the first left open: freeing the table alone would leak the
  // blocks and keep their files, and their locks, held for the life of the process.
  CloseAll();
  FreeTables();

  int32_t format = static_cast<int32_t>(options & 0xFF);
  xbDateFormat =
      (format < kFirstDateFormat || format > kLastDateFormat) ? kFirstDateFormat : format;

  if (handle_count < kReservedHandles || handle_count - kReservedHandles > kMaxSlots) {
    return xbFail(kXbInvalidHandleNumber);
  }
  for (xbCloseProc& proc : xbCloseHandlers) proc = nullptr;

  int32_t slots = handle_count - kReservedHandles;
  void* table = nullptr;
  void* locks = nullptr;
  if (xbAlloc(&table, sizeof(xbHandleEntry) * static_cast<size_t>(slots)) < 0) return xbLastError;
  if (xbAlloc(&locks, sizeof(xbLockEntry) * static_cast<size_t>(slots) * 2) < 0) {
    xbFree(table);
    return xbLastError;
  }
  xbHandleTable.slots = static_cast<xbHandleEntry*>(table);
  xbHandleTable.count = static_cast<uint16_t>(slots);
  xbHandleTable.in_use = 0;
  xbLockList.entries = static_cast<xbLockEntry*>(locks);
  xbLockList.count = 0;
  xbLockList.capacity = static_cast<uint16_t>(slots * 2);
  return xbFail(kXbOk);
}

int32_t xbEngineStop() {
  CloseAll();
  FreeTables();
  if (xbExprShutdownHook) xbExprShutdownHook();
  xbLastError = kXbOk;
  return kXbOk;
}

int32_t xbAllocHandle(int32_t* out, uint8_t kind, void** block) {
  if (!out) {
    return xbFail(kXbNullParameter);
  }
  int32_t slot = -1;
  for (uint16_t i = 0; xbHandleTable.slots && i < xbHandleTable.count; ++i) {
    if (xbHandleTable.slots[i].kind == kXbKindFree) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    *out = kXbNoHandle;
    return xbFail(kXbNoHandlesAvailable);
  }
  size_t size = BlockSize(kind);
  if (size == 0) {
    return xbFail(kXbUnknownSwitchError);
  }
  void* p = nullptr;
  if (xbAlloc(&p, size) < 0) {
    *out = kXbNoHandle;
    return xbLastError;
  }
  xbHandleTable.slots[slot].block = p;
  xbHandleTable.slots[slot].kind = kind;
  ++xbHandleTable.in_use;
  if (block) *block = p;
  *out = slot;
  xbLastError = kXbOk;
  return kXbOk;
}

void xbReleaseHandle(int32_t slot, int32_t* handle) {
  int32_t s = SlotOf(slot, kXbKindIndex);
  if (s >= 0) FreeSlot(s);
  if (handle) *handle = kXbNoHandle;
}

int32_t xbSelectMemo(int32_t handle) {
  void* block = xbHandleBlock(handle, kXbKindMemo);
  if (!block) return xbFail(kXbInvalidHandleNumber);
  xbCurrentMemo = static_cast<MemoControl*>(block);
  return xbLastError = kXbOk;
}

void* xbHandleBlock(int32_t handle, uint8_t kind) {
  int32_t slot = SlotOf(handle, kind);
  if (slot < 0 || kind == kXbKindFree) return nullptr;
  const xbHandleEntry& e = xbHandleTable.slots[slot];
  return e.kind == kind ? e.block : nullptr;
}
