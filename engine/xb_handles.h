// The engine's handle table and its start-up and shut-down.
//
// Every open file is a slot of one process-wide table; a handle is the slot's 0-based index (index
// handles carry a tag number in their upper 16 bits, 0 for NDX files). Engine operations select a
// handle's control block as the current file of its kind and then work on the current file.
// Selection clears the error of earlier operations. The table owns each slot's control block.
//
// Threads: one thread at a time. The engine's state (the handle table and the current files, the
// lock list, xbLastError, the expression registry) is process-wide and unguarded: a program that
// calls the engine from several threads lets one in at a time, as the driver does under its entry
// lock.
#ifndef XB_ENGINE_XB_HANDLES_H_
#define XB_ENGINE_XB_HANDLES_H_

#include <cstdint>

#include "engine/xb_file.h"

struct DbfControl;   // an open data file
struct MemoControl;  // an open memo file
struct NdxControl;   // an open index file

// Slot kinds.
constexpr uint8_t kXbKindFree = 0;
constexpr uint8_t kXbKindDbf = 1;
constexpr uint8_t kXbKindMemo = 3;
constexpr uint8_t kXbKindIndex = 5;
constexpr int32_t kXbNoHandle = -1;

struct xbHandleEntry {
  void* block;   // the control block, owned while the slot is in use
  uint8_t kind;  // kXbKind*
};
struct xbHandleTableT {
  xbHandleEntry* slots;
  uint16_t count;   // number of slots
  uint16_t in_use;  // slots whose kind is not free
};
extern xbHandleTableT xbHandleTable;

extern DbfControl* xbCurrentDbf;
extern MemoControl* xbCurrentMemo;

// Close procedures by kind, filled in by each kind's open procedure.
using xbCloseProc = int32_t (*)(int32_t handle);
constexpr int kXbCloseHandlerCount = 10;
extern xbCloseProc xbCloseHandlers[kXbCloseHandlerCount];

extern int32_t xbEngineUsers;  // driver files using the engine
extern int32_t xbDateFormat;   // the engine's date-format selector

// Hook run by xbEngineStop to free the expression engine's registered-function table.
extern void (*xbExprShutdownHook)();

// Start-up: handle_count - 5 slots (5 to 32772 handles, else -213), a lock list of twice as many
// entries, the date format from the options' low byte (outside 2..19 it becomes 2). Starting
// again closes the files still open first. Shut-down closes every open file through its kind's
// close procedure (a slot left in use is freed all the same), frees the tables, runs the
// expression hook and clears xbLastError.
int32_t xbEngineStart(int32_t handle_count, uint32_t options);
int32_t xbEngineStop();
int32_t xbAllocHandle(int32_t* out, uint8_t kind, void** block);
// Frees the slot's block (after the kind's close work) and clears *handle when not null; a current
// file pointer to the block is cleared with it.
void xbReleaseHandle(int32_t slot, int32_t* handle);
// Every engine operation on a data file begins here, field access once per field, so this one is
// inline: the slot of a data file is the handle itself.
inline int32_t xbSelectDbf(int32_t handle) {
  const uint32_t slot = static_cast<uint32_t>(handle);
  if (handle < 0 || !xbHandleTable.slots || slot >= xbHandleTable.count ||
      xbHandleTable.slots[slot].kind != kXbKindDbf || !xbHandleTable.slots[slot].block)
    return xbFail(kXbInvalidHandleNumber);
  xbCurrentDbf = static_cast<DbfControl*>(xbHandleTable.slots[slot].block);
  return xbLastError = kXbOk;
}
int32_t xbSelectMemo(int32_t handle);
// Plain lookup without changing the current file: the block of a slot of the wanted kind, or null.
void* xbHandleBlock(int32_t handle, uint8_t kind);

#endif  // XB_ENGINE_XB_HANDLES_H_
