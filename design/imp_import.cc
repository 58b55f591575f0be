// The dictionary import as a whole: choose the files when none is named, read the data file and
// its indexes into the state, and leave no keys behind a failure.
#include <cstdlib>

#include "design/imp_internal.h"
#include "design/import.h"
#include "driver/driver_api.h"
#include "driver/file_ops.h"
#include "engine/dbf.h"
#include "engine/xb_handles.h"
#include "host/zr_services.h"

namespace {

// The runtime's access mode of the import's open: read only, other programs may go on using
// the file.
constexpr int32_t kImportAccessMode = 0x40;

}  // namespace

int32_t imp_ImportFile(Drv_FCB* fcb) {
  if (fcb == nullptr) return kZrErrNoMemory;
  int32_t rc = kZrOk;
  if (fcb->file_name == nullptr || fcb->file_name[0] == '\0') {
    bool chosen = false;
    rc = imp_ChooseFiles(fcb, &chosen);
    if (rc != kZrOk || !chosen) {
      drv_FreeKeys(fcb);
      return drv_TranslateError(fcb, rc);
    }
  }
  rc = drv_OpenDataFile(fcb, kImportAccessMode);
  if (rc == kZrOk) {
    rc = imp_ReadDataFile(fcb, fcb->dbf_handle);
    if (rc == kZrOk) rc = imp_ReadIndexes(fcb, fcb->dbf_handle);
  }
  if (rc != kZrOk) drv_FreeKeys(fcb);
  // Only the data file: the keys' indexes were each closed after reading, and the set's close
  // would release what the import filled in the keys.
  if (fcb->dbf_handle != kXbNoHandle) {
    xbDbfClose(fcb->dbf_handle);
    fcb->dbf_handle = kXbNoHandle;
  }
  return drv_TranslateError(fcb, rc);
}

int32_t imp_SendImportFile(Drv_Call* call) {
  return imp_ImportFile(call->fcb);
}
