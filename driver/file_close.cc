// Closing a file set: the memo file, every key's index (a dynamic index's file is deleted), the
// data file. The first failure is the result; whatever closes is forgotten at once, and a block
// that never opened closes nothing.
#include <cstdlib>

#include "driver/file_ops.h"
#include "driver/intent.h"
#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/xb_handles.h"

int32_t drv_CloseFiles(Drv_FCB* fcb) {
  int32_t first = kXbOk;
  auto keep = [&first](int32_t rc) {
    if (rc < 0 && first == kXbOk) first = rc;
  };
  intent_Detach(fcb);
  if (fcb->driver_flags & kDrvMemoOpen) {
    int32_t rc = xbMemoClose(fcb->memo_handle);
    keep(rc);
    if (rc >= 0) {
      fcb->driver_flags &= static_cast<uint16_t>(~kDrvMemoOpen);
      fcb->memo_handle = kXbNoHandle;
    }
  }
  for (int32_t i = 0; fcb->keys != nullptr && i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    std::free(k->component_flags);
    k->component_flags = nullptr;
    if (k->index_file != nullptr || (k->index_flags & kKcbIndexOpen)) {
      int32_t rc = idx_CloseKey(fcb, k);
      keep(rc);
      if (!(k->index_flags & kKcbIndexOpen)) idx_ReleaseKey(k);
    }
  }
  if (fcb->dbf_handle != kXbNoHandle) {
    int32_t rc = xbDbfClose(fcb->dbf_handle);
    keep(rc);
    if (rc >= 0) fcb->dbf_handle = kXbNoHandle;
  }
  return first;
}

int32_t drv_CloseHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  int32_t rc = drv_CloseFiles(fcb);
  std::free(fcb->scratch);
  fcb->scratch = nullptr;
  fcb->scratch_size = 0;
  std::free(fcb->start_key_value);
  fcb->start_key_value = nullptr;
  fcb->start_key_value_length = 0;
  std::free(fcb->watch_copy);
  fcb->watch_copy = nullptr;
  fcb->watch_source = nullptr;
  fcb->watch_length = 0;
  fcb->force_close = 1;
  return drv_TranslateError(fcb, rc);
}
