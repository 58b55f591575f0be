// The handlers of the operations, by code. Which operations exist, what the dispatcher takes for
// each and what remote mode does with it is the operation table of abi/operations.h; this file
// only keeps the procedure that does each one's work. Handlers of the later layers (open and
// close, record operations, maintenance, switches, properties) register themselves through
// drv_SetHandler; until one is there its operation answers 80, as an operation this library does
// not support.
#include <array>

#include "driver/driver_api.h"
#include "driver/file_ops.h"
#include "driver/prop.h"
#include "driver/rec_ops.h"

namespace {

// The handlers built into this library: the file set's open, create and close, the switches of
// SEND, the record count and the properties.
std::array<Drv_Handler, kOpCodeLimit> BuiltIn() {
  std::array<Drv_Handler, kOpCodeLimit> h{};
  h[kOpOpen] = h[kOpOpenAlias] = drv_OpenHandler;
  h[kOpCreate] = drv_CreateHandler;
  h[kOpClose] = drv_CloseHandler;
  h[kOpSend] = drv_SendHandler;
  h[kOpRecords] = h[kOpRecordsKey] = drv_RecordsHandler;
  h[kOpBuild] = drv_BuildHandler;
  h[kOpBuildKey] = drv_BuildKeyHandler;
  h[kOpBuildIndex] = drv_BuildIndexHandler;
  h[kOpPack] = drv_PackHandler;
  h[kOpEmpty] = drv_EmptyHandler;
  h[kOpRemove] = drv_RemoveHandler;
  h[kOpCopy] = drv_CopyHandler;
  h[kOpRename] = drv_RenameHandler;
  h[kOpSetProp] = drv_SetPropHandler;
  h[kOpGetProp] = drv_GetPropHandler;
  h[kOpGetKeyProp] = drv_GetKeyPropHandler;
  // Record operations.
  for (int32_t op : {kOpSetFile, kOpSetFileKey, kOpSetFilePointer, kOpSetKey, kOpSetKeyKey,
                     kOpSetKeyPointer, kOpSetKeyKeyPointer, kOpReset, kOpResetKey})
    h[static_cast<size_t>(op)] = rec_SetHandler;
  h[kOpNext] = h[kOpPrevious] = rec_NextHandler;
  h[kOpSkip] = rec_SkipHandler;
  h[kOpBof] = h[kOpEof] = rec_EndHandler;
  h[kOpGetPointer] = h[kOpGetKeyPointer] = h[kOpReget] = h[kOpRegetKey] = rec_GetHandler;
  h[kOpGetKey] = rec_GetKeyHandler;
  h[kOpBytes] = rec_CountHandler;
  h[kOpPosition] = h[kOpPositionKey] = rec_PositionHandler;
  h[kOpAdd] = h[kOpAppend] = rec_AddHandler;
  h[kOpPut] = h[kOpPutPointer] = rec_PutHandler;
  h[kOpDelete] = rec_DeleteHandler;
  h[kOpDuplicate] = h[kOpDuplicateKey] = rec_DuplicateHandler;
  h[kOpHold] = h[kOpHoldTimed] = h[kOpRelease] = rec_HoldHandler;
  h[kOpLock] = h[kOpLockTimed] = h[kOpUnlock] = rec_LockHandler;
  h[kOpWatch] = h[kOpNoMemo] = rec_FlagHandler;
  h[kOpFlush] = rec_FlushHandler;
  h[kOpSaveState] = rec_SaveStateHandler;
  h[kOpRestoreState] = rec_RestoreStateHandler;
  h[kOpFreeState] = rec_FreeStateHandler;
  return h;
}

std::array<Drv_Handler, kOpCodeLimit>& Handlers() {
  static std::array<Drv_Handler, kOpCodeLimit> handlers = BuiltIn();
  return handlers;
}

}  // namespace

Drv_Handler drv_Handler(int32_t code) {
  if (code < 0 || code >= kOpCodeLimit) return nullptr;
  return Handlers()[static_cast<size_t>(code)];
}

void drv_SetHandler(int32_t code, Drv_Handler handler) {
  if (code <= 0 || code >= kOpCodeLimit) return;
  Handlers()[static_cast<size_t>(code)] = handler;
}
